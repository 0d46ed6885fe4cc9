// quillhost's op dispatch: a byte stream of frames through one connection of
// the whole server (control ops, then perhaps an engine session or a device
// open), without sockets or threads of its own. Every handler meets any JSON;
// a reply always fits one frame and nothing crashes. Services launch nothing:
// the launcher refuses every start.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "fuzz_check.h"
#include "platform/filtering_engine.h"
#include "platform/host_protocol.h"
#include "platform/manual_clock.h"
#include "quillhost/host_connection.h"
#include "quillhost/kernel_drivers.h"

namespace {

using nlohmann::json;
namespace hp = quill::platform::host_protocol;

class RefusingLauncher final : public quill::platform::ServiceLauncher {
 public:
  quill::platform::Win32Error LaunchProcess(const quill::platform::ServiceDefinition&, std::uint32_t&) override {
    return quill::platform::ERROR_FILE_NOT_FOUND;
  }
  void TerminateProcess(std::uint32_t) override {}
  quill::platform::Win32Error LoadDriver(const quill::platform::ServiceDefinition&) override {
    return quill::platform::ERROR_FILE_NOT_FOUND;
  }
};

std::vector<quill::platform::ServiceDefinition> Services() {
  quill::platform::ServiceDefinition process;
  process.name = u"svc";
  process.imagePath = "svc";
  quill::platform::ServiceDefinition driver;
  driver.name = u"drv";
  driver.serviceType = quill::platform::SERVICE_KERNEL_DRIVER;
  driver.imagePath = "drv.sys";
  return {process, driver};
}

std::filesystem::path Folder() {
  const auto folder = std::filesystem::temp_directory_path() / "quill-fuzz-host-ops";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "eventlog.jsonl", std::ios::trunc) << "{\"eventId\":1,\"text\":\"a\"}\nbroken\n";
  return folder;
}

struct Machine {
  std::filesystem::path folder = Folder();
  RefusingLauncher launcher;
  quill::platform::ServiceManagerModel model{Services(), launcher, {}};
  quill::platform::FilteringEngine engine{folder / "bfe"};
  quill::host::KernelDrivers drivers;
  quill::platform::ManualClock clock;
  quill::host::HostMachine machine{model, (folder / "eventlog.jsonl").string(), &drivers, &engine, nullptr, &clock,
                                   quill::host::TestOps::Served, {}};
};

bool Send(const json& frame) {
  quill::fuzz::Check(hp::FitsFrame(frame.contains("id") ? hp::EncodeReplyFrame(frame) : hp::EncodeFrame(frame)));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Machine* machine = new Machine;  // lives for the whole run
  hp::FrameReader reader;
  reader.Append(std::string_view(reinterpret_cast<const char*>(data), size));
  quill::host::HostConnection connection(machine->machine, {1, 0}, Send);
  json frame;
  while (reader.Next(frame) == hp::FrameReader::Result::Frame && connection.Handle(frame)) {
  }
  return 0;
}
