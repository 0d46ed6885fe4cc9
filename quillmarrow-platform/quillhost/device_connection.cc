#include "quillhost/device_connection.h"

#include "platform/account_sids.h"
#include "platform/kernel_io_manager.h"
#include "platform/text.h"
#include "quilldrv/control_interface.h"

namespace quill::host {
namespace {

using nlohmann::json;
namespace hp = platform::host_protocol;
namespace kernel = platform::kernel;

json OpenReply(const json& open, platform::Win32Error error, platform::NTSTATUS status) {
  return {{"id", open.at("id")}, {"error", error}, {"status", static_cast<std::uint32_t>(status)}};
}

// Sends one request to the driver; false for a malformed frame.
bool SendRequest(kernel::FxFileObject* file, const json& frame,
                 const std::function<bool(const json&)>& write) {
  const auto request = frame.find("request");
  const auto code = hp::ReadUint32(frame, "code");
  const auto outputLength = hp::ReadUint32(frame, "outputLength");
  const auto input = hp::BytesFromHex(frame.value("input", std::string()));
  if (request == frame.end() || !request->is_number_unsigned() || !code || !outputLength || !input) {
    return false;
  }
  kernel::DeviceIoControlFile(
      file, *code, *input, *outputLength,
      [write, request = request->get<std::uint64_t>()](kernel::IoCompletion completion) {
        // Output beyond one frame goes ahead in ioctlData frames.
        const auto& output = completion.output;
        std::size_t offset = 0;
        for (; output.size() - offset > hp::kDeviceChunkSize; offset += hp::kDeviceChunkSize) {
          const auto chunk = output.begin() + static_cast<std::ptrdiff_t>(offset);
          write({{"op", "ioctlData"},
                 {"request", request},
                 {"output", hp::BytesToHex({chunk, chunk + hp::kDeviceChunkSize})}});
        }
        write({{"op", "ioctlDone"},
               {"request", request},
               {"status", static_cast<std::uint32_t>(completion.status)},
               {"information", static_cast<std::uint32_t>(completion.information)},
               {"output", hp::BytesToHex({output.begin() + static_cast<std::ptrdiff_t>(offset), output.end()})}});
      });
  return true;
}

// Answers GET_IDENTITY_CONTRACT with `version`; false for any other frame.
bool AnswerIdentityContract(const json& frame, std::uint32_t version,
                            const std::function<bool(const json&)>& write) {
  const auto request = frame.find("request");
  if (frame.value("op", std::string()) != "ioctl" || hp::ReadUint32(frame, "code") != IOCTL_QUILL_GET_IDENTITY_CONTRACT ||
      request == frame.end() || !request->is_number_unsigned()) {
    return false;
  }
  const std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),
                                           static_cast<std::uint8_t>(version >> 16),
                                           static_cast<std::uint8_t>(version >> 24)};
  write({{"op", "ioctlDone"},
         {"request", request->get<std::uint64_t>()},
         {"status", static_cast<std::uint32_t>(platform::STATUS_SUCCESS)},
         {"information", 4u},
         {"output", hp::BytesToHex(bytes)}});
  return true;
}

}  // namespace

kernel::CallerIdentity CallerIdentityOfAccount(std::uint32_t uid) {
  if (uid == 0) return kernel::CallerIdentity::LocalSystem();
  return {{platform::Utf16ToUtf8(platform::HostUserSid(uid).ToText()), "S-1-5-32-545", "S-1-1-0", "S-1-5-11"}};
}

void ServeDeviceConnection(int socket, hp::FrameReader& reader, const json& open,
                           const kernel::CallerIdentity& caller,
                           const std::function<bool(const json&)>& write,
                           std::optional<std::uint32_t> identityContract) {
  const auto path = hp::ReadName(open, "path");
  const auto access = hp::ReadUint32(open, "access");
  if (!path || !access) {
    write(OpenReply(open, platform::ERROR_INVALID_PARAMETER, platform::STATUS_INVALID_PARAMETER));
    return;
  }
  kernel::FxFileObject* file = nullptr;
  const platform::NTSTATUS status = kernel::OpenFile(*path, *access, caller, &file);
  if (!write(OpenReply(open, 0, status)) || !platform::NtSuccess(status)) {
    if (platform::NtSuccess(status)) kernel::CloseFile(file);
    return;
  }
  json frame;
  while (hp::ReadFrame(socket, reader, frame)) {
    const std::string op = frame.value("op", std::string());
    if (op == "cancel") {
      kernel::CancelFileIo(file);
    } else if (identityContract && AnswerIdentityContract(frame, *identityContract, write)) {
      continue;
    } else if (op != "ioctl" || !SendRequest(file, frame, write)) {
      break;  // a peer that breaks the protocol loses its handle
    }
  }
  kernel::CloseFile(file);
}

}  // namespace quill::host
