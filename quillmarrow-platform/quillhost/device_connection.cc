#include "quillhost/device_connection.h"

#include <span>

#include "platform/account_sids.h"
#include "platform/host_request.h"
#include "platform/kernel_io_manager.h"
#include "platform/text.h"

namespace quill::host {
namespace {

using nlohmann::json;
namespace hp = platform::host_protocol;
namespace kernel = platform::kernel;

json OpenReply(const json& open, platform::Win32Error error, platform::NTSTATUS status) {
  return {{"id", open.at("id")}, {"error", error}, {"status", static_cast<std::uint32_t>(status)}};
}

json Done(std::uint64_t request, platform::NTSTATUS status, std::uint64_t information,
          std::span<const std::uint8_t> output) {
  return {{"op", "ioctlDone"},
          {"request", request},
          {"status", static_cast<std::uint32_t>(status)},
          {"information", static_cast<std::uint32_t>(information)},
          {"output", hp::BytesToHex(output)}};
}

}  // namespace

kernel::CallerIdentity CallerIdentityOfAccount(std::uint32_t uid) {
  if (uid == 0) return kernel::CallerIdentity::LocalSystem();
  return {{platform::Utf16ToUtf8(platform::HostUserSid(uid).ToText()), "S-1-5-32-545", "S-1-1-0", "S-1-5-11"}};
}

std::unique_ptr<DeviceConnection> DeviceConnection::Open(const json& open, const kernel::CallerIdentity& caller, Write write,
                                                 IoctlAnswers answers) {
  const auto path = hp::ReadName(open, "path");
  const auto access = hp::ReadUint32(open, "access");
  if (!path || !access) {
    write(OpenReply(open, platform::ERROR_INVALID_PARAMETER, platform::STATUS_INVALID_PARAMETER));
    return nullptr;
  }
  kernel::FxFileObject* file = nullptr;
  const platform::NTSTATUS status = kernel::OpenFile(*path, *access, caller, &file);
  if (!platform::NtSuccess(status)) {
    write(OpenReply(open, 0, status));
    return nullptr;
  }
  std::unique_ptr<DeviceConnection> handle(new DeviceConnection(file, std::move(write), std::move(answers)));
  if (!handle->write_(OpenReply(open, 0, status))) return nullptr;
  return handle;
}

DeviceConnection::DeviceConnection(kernel::FxFileObject* file, Write write, IoctlAnswers answers)
    : file_(file), write_(std::move(write)), answers_(std::move(answers)) {}

DeviceConnection::~DeviceConnection() { kernel::CloseFile(file_); }

bool DeviceConnection::Handle(const json& frame) {
  const auto op = frame.find("op");
  if (op == frame.end() || !op->is_string()) return false;
  if (*op == "cancel") {
    kernel::CancelFileIo(file_);
    return true;
  }
  const auto request = hp::ReadUint64(frame, "request");
  if (*op != "ioctl" || !request) return false;
  hp::AnswerOrRefuse([&] { SendRequest(*request, frame); },
                     [&] { write_(Done(*request, platform::STATUS_INVALID_PARAMETER, 0, {})); });
  return true;
}

void DeviceConnection::SendRequest(std::uint64_t request, const json& frame) {
  const std::uint32_t code = hp::NeedUint32(frame, "code");
  const std::uint32_t outputLength = hp::NeedUint32(frame, "outputLength");
  const std::vector<std::uint8_t> input = hp::OptionalBytes(frame, "input");
  if (const auto answer = answers_.find(code); answer != answers_.end()) {
    write_(Done(request, platform::STATUS_SUCCESS, answer->second.size(), answer->second));
    return;
  }
  kernel::DeviceIoControlFile(file_, code, input, outputLength, [write = write_, request](kernel::IoCompletion completion) {
    // Output beyond one frame goes ahead in ioctlData frames.
    const auto& output = completion.output;
    std::size_t offset = 0;
    for (; output.size() - offset > hp::kDeviceChunkSize; offset += hp::kDeviceChunkSize) {
      const auto chunk = output.begin() + static_cast<std::ptrdiff_t>(offset);
      write({{"op", "ioctlData"},
             {"request", request},
             {"output", hp::BytesToHex({chunk, chunk + hp::kDeviceChunkSize})}});
    }
    write(Done(request, completion.status, completion.information,
               {output.begin() + static_cast<std::ptrdiff_t>(offset), output.end()}));
  });
}

}  // namespace quill::host
