#include "platform/process_table_host.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>

#include "platform/host_protocol.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

// quillhost answers from memory; one that stays silent this long is not
// waited for.
constexpr long kAnswerTimeoutSeconds = 5;

std::optional<Sid> SidOf(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto text = Utf8ToUtf16Strict(value.get_ref<const std::string&>());
  return text ? Sid::FromText(*text) : std::nullopt;
}

bool SidsOf(const json& value, std::vector<Sid>* sids) {
  if (!value.is_array()) return false;
  for (const json& entry : value) {
    const auto sid = SidOf(entry);
    if (!sid) return false;
    sids->push_back(*sid);
  }
  return true;
}

std::optional<std::uint32_t> ProcessIdOf(const json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto id = value.get<std::uint64_t>();
  if (id == 0 || id > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

std::optional<MachineProcess> ProcessFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, field] : value.items()) {
    if (key != "processId" && key != "image" && key != "user" && key != "groups" && key != "restricted" &&
        key != "package") {
      return std::nullopt;
    }
  }
  const auto id = value.find("processId");
  const auto image = value.find("image");
  const auto user = value.find("user");
  if (id == value.end() || image == value.end() || user == value.end() || !image->is_string()) return std::nullopt;
  const auto processId = ProcessIdOf(*id);
  const auto imageText = Utf8ToUtf16Strict(image->get_ref<const std::string&>());
  const auto userSid = SidOf(*user);
  if (!processId || !imageText || !IsMachineImagePath(*imageText) || !userSid) return std::nullopt;
  MachineProcess process{*processId, *imageText, *userSid, {}, {}, std::nullopt};
  if (const auto groups = value.find("groups"); groups != value.end() && !SidsOf(*groups, &process.groups)) {
    return std::nullopt;
  }
  if (const auto restricted = value.find("restricted");
      restricted != value.end() && !SidsOf(*restricted, &process.restricted)) {
    return std::nullopt;
  }
  if (const auto package = value.find("package"); package != value.end() && *package != "") {
    process.package = SidOf(*package);
    if (!process.package) return std::nullopt;
  }
  return process;
}

void SetReceiveTimeout(int socket, long seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

}  // namespace

std::optional<std::vector<MachineProcess>> MachineProcessesFromJson(const json& value) {
  if (!value.is_array() || value.size() > kMaxMachineProcesses) return std::nullopt;
  std::vector<MachineProcess> processes;
  processes.reserve(value.size());
  for (const json& entry : value) {
    auto process = ProcessFromJson(entry);
    if (!process) return std::nullopt;
    processes.push_back(std::move(*process));
  }
  return processes;
}

Win32Error AskMachineProcesses(const std::string& socketPath, std::vector<MachineProcess>* processes) {
  Win32Error error = ERROR_SUCCESS;
  const UniqueFd socket(hp::ConnectUnixSocket(socketPath, error));
  if (!socket.IsValid()) return error;
  SetReceiveTimeout(socket.Get(), kAnswerTimeoutSeconds);
  if (!hp::WriteFrame(socket.Get(), {{"op", "processes"}, {"id", 1}})) return ERROR_INVALID_DATA;
  hp::FrameReader reader;
  json reply;
  errno = 0;
  if (!hp::ReadFrame(socket.Get(), reader, reply)) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_INVALID_DATA;
  }
  const auto answered = hp::ReadUint32(reply, "error");
  if (hp::ReadUint64(reply, "id") != 1u || !answered) return ERROR_INVALID_DATA;
  if (*answered != ERROR_SUCCESS) return *answered;
  const auto list = reply.find("processes");
  auto read = list != reply.end() ? MachineProcessesFromJson(*list) : std::nullopt;
  if (!read) return ERROR_INVALID_DATA;
  *processes = std::move(*read);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
