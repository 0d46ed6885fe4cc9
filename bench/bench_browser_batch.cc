// One observation batch of nearly 1 MiB (about 7,700 observations) from the
// browser host's standard input to rows in the service's database: the
// host's frame reader and batch handling, its server check and the relay
// over the browser pipe, the service's pipe server and ingest, and the
// database upsert. The baseline parses the same batch alone, as the host's
// scanner does, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "baseline_ratio.h"
#include "browserhost/frames.h"
#include "browserhost/host_log.h"
#include "browserhost/native_message.h"
#include "browserhost/observation_batch.h"
#include "common/service_log.h"
#include "fake_service_manager.h"
#include "firewall/tests/scripted_device.h"
#include "host/browser_pipe_server_component.h"
#include "host/service_runtime.h"
#include "host/tests/running_runtime.h"
#include "platform/environment.h"
#include "platform/machine_root_scope.h"
#include "platform/named_pipe.h"
#include "platform/test_machine.h"
#include "quilldrv/control_interface.h"

namespace {

namespace p = quill::platform;
namespace t = quill::testing;
namespace bh = quill::browserhost;

constexpr std::size_t kBatchBytes = 1'000'000;  // the rebuilt batch stays within the 1 MiB frame

std::string MakeBatch() {
  std::string batch = R"({"type":"quillmarrow.browserObservations","browserFamily":"chromium",)"
                      R"("batchTimeUnixMs":1767225600000,"observations":[)";
  for (int i = 0;; ++i) {
    const std::string observation =
        R"({"hostname":"host)" + std::to_string(i) + R"(.example.test","ip":"10.)" + std::to_string(i >> 16 & 0xFF) +
        "." + std::to_string(i >> 8 & 0xFF) + "." + std::to_string(i & 0xFF) +
        R"(","scheme":"https","resourceType":"xmlhttprequest","observedTimeUnixMs":1767225600000})";
    if (batch.size() + observation.size() + 3 > kBatchBytes) break;
    if (i > 0) batch += ',';
    batch += observation;
  }
  return batch + "]}";
}

// Standard input holding one frame; standard output kept.
class FrameStream final : public bh::ByteStream {
 public:
  explicit FrameStream(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    input_ = std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                         static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24)} +
             payload;
  }
  bool Read(void* buffer, std::uint32_t length, std::uint32_t& got) override {
    got = static_cast<std::uint32_t>(std::min<std::size_t>(length, input_.size() - at_));
    std::memcpy(buffer, input_.data() + at_, got);
    at_ += got;
    return true;
  }
  bool Write(const void* buffer, std::uint32_t length, std::uint32_t& wrote) override {
    output.append(static_cast<const char*>(buffer), length);
    wrote = length;
    return true;
  }
  std::string output;

 private:
  std::string input_;
  std::size_t at_ = 0;
};

quill::PipeClientAdmission AdmitAnyClient(const p::PipeHandle& pipe, std::string&) {
  quill::PipeClientAdmission admission;
  admission.admitted = true;
  pipe.ClientProcessId(&admission.pid);
  return admission;
}

std::uint32_t OwnPid() {
  p::PipeHandle instance;
  p::CreateNamedPipe(u"\\\\.\\pipe\\bench-own-pid", p::PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, {}, &instance);
  std::uint32_t pid = 0;
  instance.ServerProcessId(&pid);
  return pid;
}

// A running service runtime with the browser pipe, the connector on and the
// driver scripted; the host's server check sees it as the running quillsvc.
struct BrowserWorld {
  p::TestMachine machine;
  t::MachineRootScope root{machine};
  t::ScriptedDevice device;
  std::unique_ptr<p::InProcessServiceManager> manager = t::QuilldrvServiceManager();
  std::unique_ptr<quill::ServiceRuntime> runtime;
  std::future<int> run;
  std::optional<quill::ui_lib::testing::FakeServiceManager> hostView;
  bh::HostLog log;

  BrowserWorld() {
    device.Park(IOCTL_QUILL_WAIT_EVENT);
    t::AnswerDriverStart(device);
    device.On(IOCTL_QUILL_GET_NODE_DATA, [](const t::ScriptedCall&) {
      QUILL_NODE_SNAPSHOT header{};
      header.totalSize = sizeof header;
      std::vector<std::uint8_t> bytes(sizeof header);
      std::memcpy(bytes.data(), &header, sizeof header);
      return t::ScriptedAnswer{p::STATUS_SUCCESS, static_cast<std::uint32_t>(bytes.size()), bytes};
    });
    machine.MakeFolder(u"C:\\ProgramData\\Tallowmere\\Quillmarrow");
    machine.WriteFile(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml",
                      "appFirewallEnabled: false\nbrowserConnectorEnabled: true\n");
    quill::RuntimeComponents components;
    components.browserPipeServer = quill::MakeBrowserPipeServerComponent({AdmitAnyClient});
    runtime = std::make_unique<quill::ServiceRuntime>(std::move(components), quill::RuntimeTiming{});
    run = t::StartRuntime(*runtime, std::chrono::seconds(30)).run;
    // The service manager was needed for the driver's start only.
    hostView.emplace().SetStatus(quill::ui_lib::testing::FakeServiceManager::Running(OwnPid()));
    p::SetEnvironmentVariable(u"LOCALAPPDATA", u"C:\\Users\\bench\\AppData\\Local");
    log.Open();
  }
  ~BrowserWorld() {
    runtime->RequestStop();
    run.wait();
  }
};

// Ended in main: as a static it would stop its runtime after the exit had
// already ended the platform's pipe thread, which the browser pipe server's
// stop waits for.
std::unique_ptr<BrowserWorld> theWorld;

BrowserWorld& World() {
  if (theWorld == nullptr) theWorld = std::make_unique<BrowserWorld>();
  return *theWorld;
}

const std::string& Batch() {
  static const std::string batch = MakeBatch();
  return batch;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Batch().size()));
}

void BM_BatchFromStdinToRows(benchmark::State& state) {
  BrowserWorld& world = World();
  for (auto _ : state) {
    FrameStream stdio(Batch());
    const std::optional<std::string> message = bh::ReadNativeMessage(stdio, world.log);
    bh::HandleNativeMessage(*message, stdio, world.log);
    if (stdio.output.find("\"ok\":true") == std::string::npos) {
      state.SkipWithError(("the batch was not stored: " + stdio.output.substr(0, 300)).c_str());
      return;
    }
  }
  SetBytes(state);
}
BENCHMARK(BM_BatchFromStdinToRows)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ParseBatchAlone(benchmark::State& state) {
  for (auto _ : state) {
    const bh::ParsedObservations parsed = bh::ParseObservations(Batch());
    benchmark::DoNotOptimize(parsed.observations.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_ParseBatchAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int result =
      quill::bench::RunWithRatios(argc, argv, {{"BM_BatchFromStdinToRows/real_time", "BM_ParseBatchAlone"}});
  theWorld.reset();
  quill::ServiceLog::Shutdown();
  return result;
}
