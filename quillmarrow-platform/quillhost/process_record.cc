#include "quillhost/process_record.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/process_table.h"
#include "platform/sid.h"
#include "platform/text.h"

namespace quill::host {
namespace {

using nlohmann::json;

constexpr const char* kKeys[] = {"processId", "image", "user", "groups", "restricted", "package", "service"};
// The platform's limit on a service's name.
constexpr std::size_t kMaxServiceNameLength = 256;

bool IsSidText(const std::string& text) { return platform::Sid::FromText(platform::Utf8ToUtf16(text)).has_value(); }

// The problem of the first bad field, read into `process`; nothing when all
// are good.
class RecordReader {
 public:
  RecordReader(const json& item, const std::vector<ScenarioUser>& users) : item_(item), users_(users) {}

  std::optional<ProcessRecordProblem> Read(ScenarioProcess& process) const {
    if (!item_.is_object()) return ProcessRecordProblem{{}, "expected an object"};
    for (const auto& [key, value] : item_.items()) {
      if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
        return ProcessRecordProblem{{key}, "unknown key \"" + key + "\""};
      }
    }
    if (!item_.contains("processId")) return ProcessRecordProblem{{}, "expected a process id above 0"};
    const json& id = item_["processId"];
    if (!id.is_number_unsigned() || id == 0 || id.get<std::uint64_t>() > UINT32_MAX) {
      return ProcessRecordProblem{{"processId"}, "expected a process id above 0 that fits 32 bits"};
    }
    process.processId = id.get<std::uint64_t>();
    if (auto problem = Text("image", process.image)) return problem;
    if (!platform::IsMachineImagePath(process.image)) {
      return ProcessRecordProblem{{"image"}, "expected a drive-letter path (C:\\...) of at most 32767 characters"};
    }
    std::u16string user;
    if (auto problem = Text("user", user)) return problem;
    process.userSid = platform::Utf16ToUtf8(user);
    for (const auto& known : users_) {
      if (known.name == process.userSid) process.userSid = known.sid;
    }
    if (!IsSidText(process.userSid)) return ProcessRecordProblem{{"user"}, "neither a user of \"users\" nor a SID"};
    if (auto problem = SidList("groups", process.groupSids)) return problem;
    if (auto problem = SidList("restricted", process.restrictedSids)) return problem;
    if (item_.contains("service")) {
      if (auto problem = Text("service", process.service)) return problem;
      if (process.service.size() > kMaxServiceNameLength) {
        return ProcessRecordProblem{{"service"}, "expected a service name of at most 256 characters"};
      }
    }
    if (!item_.contains("package")) return std::nullopt;
    std::u16string package;
    if (auto problem = Text("package", package)) return problem;
    process.packageSid = platform::Utf16ToUtf8(package);
    if (!IsSidText(process.packageSid)) return ProcessRecordProblem{{"package"}, "not a SID (S-1-...)"};
    return std::nullopt;
  }

 private:
  // A required non-empty UTF-8 text.
  std::optional<ProcessRecordProblem> Text(const char* key, std::u16string& text) const {
    if (!item_.contains(key)) return ProcessRecordProblem{{}, std::string("missing \"") + key + "\""};
    const json& value = item_[key];
    const auto read = value.is_string() ? platform::Utf8ToUtf16Strict(value.get_ref<const std::string&>())
                                        : std::nullopt;
    if (!read || read->empty()) return ProcessRecordProblem{{key}, "expected a non-empty text"};
    text = *read;
    return std::nullopt;
  }

  std::optional<ProcessRecordProblem> SidList(const char* key, std::vector<std::string>& sids) const {
    if (!item_.contains(key)) return std::nullopt;
    const json& list = item_[key];
    if (!list.is_array()) return ProcessRecordProblem{{key}, "expected a list"};
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string() || !IsSidText(list[i].get<std::string>())) {
        return ProcessRecordProblem{{key, i}, "not a SID (S-1-...)"};
      }
      sids.push_back(list[i].get<std::string>());
    }
    return std::nullopt;
  }

  const json& item_;
  const std::vector<ScenarioUser>& users_;
};

}  // namespace

std::variant<ScenarioProcess, ProcessRecordProblem> ReadProcessRecord(const json& item,
                                                                      const std::vector<ScenarioUser>& users) {
  ScenarioProcess process;
  if (auto problem = RecordReader(item, users).Read(process)) return std::move(*problem);
  return process;
}

json ProcessRecordToJson(const ScenarioProcess& process) {
  json record{{"processId", process.processId},
              {"image", platform::Utf16ToUtf8(process.image)},
              {"user", process.userSid},
              {"groups", process.groupSids},
              {"restricted", process.restrictedSids}};
  if (!process.packageSid.empty()) record["package"] = process.packageSid;
  return record;
}

}  // namespace quill::host
