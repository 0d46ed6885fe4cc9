#include "platform/process_table_host.h"

#include <cstdint>

#include "platform/host_query.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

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
  json reply;
  if (const Win32Error error = hp::AskHostOnce(socketPath, {{"op", "processes"}}, &reply); error != ERROR_SUCCESS) {
    return error;
  }
  const auto list = reply.find("processes");
  auto read = list != reply.end() ? MachineProcessesFromJson(*list) : std::nullopt;
  if (!read) return ERROR_INVALID_DATA;
  *processes = std::move(*read);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
