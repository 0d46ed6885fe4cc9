#include "requests/apps_record_json.h"

#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "common/json_text.h"
#include "platform/text.h"

namespace quill {
namespace {

std::string_view OrDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? fallback : std::string_view(value);
}

std::string Text(std::string_view value) { return EscapeJsonString(value); }
std::string Text(const std::u16string& value) { return EscapeJsonString(platform::Utf16ToUtf8(value)); }

// The keys before the optional view and members, in reply order.
void AppendRecordFields(std::string& out, const AppMetadataRecord& record) {
  fmt::format_to(std::back_inserter(out),
                 R"("appId":{},"appIdentityId":{},"identityKind":"{}","identityKey":"{}","memberCount":{},)"
                 R"("sid":"{}","sidType":"{}","appType":"{}","name":"{}","path":"{}",)",
                 record.appId, record.appIdentityId, Text(record.identityKind), Text(record.identityKey),
                 static_cast<std::int32_t>(record.memberCount), Text(record.sid), Text(record.sidType),
                 AppTypeOf(record), Text(AppDisplayName(record)), Text(record.path));
  fmt::format_to(std::back_inserter(out),
                 R"("displayName":"{}","companyName":"{}","productName":"{}","description":"{}",)"
                 R"("fileVersion":"{}","originalFileName":"{}","packageFamilyName":"{}","packageFullName":"{}",)"
                 R"("publisherName":"{}","aumid":"{}","serviceDisplayName":"{}",)",
                 Text(record.displayName), Text(record.companyName), Text(record.productName),
                 Text(record.description), Text(record.fileVersion), Text(record.originalFileName),
                 Text(record.packageFamilyName), Text(record.packageFullName), Text(record.publisherName),
                 Text(record.aumid), Text(record.serviceDisplayName));
  fmt::format_to(std::back_inserter(out),
                 R"("iconToken":"{}","metadataStatus":"{}","metadataRevision":{},"iconRevision":{},)"
                 R"("metadataUpdatedTime":{},"iconUpdatedTime":{},"firstSeenTime":{},"lastSeenTime":{},)"
                 R"("executableExists":{},"executableCheckedTime":{},"containingFolder":"{}",)"
                 R"("signatureStatus":"{}","signatureSigner":"{}","signatureMessage":"{}","signatureCheckedTime":{})",
                 Text(OrDefault(record.iconToken, "default:unknown")), Text(OrDefault(record.metadataStatus, "pending")),
                 record.metadataRevision, record.iconRevision, record.metadataUpdatedTime, record.iconUpdatedTime,
                 record.createdTime, record.updatedTime, record.executableExists ? "true" : "false",
                 record.executableCheckedTime, Text(record.containingFolder),
                 Text(OrDefault(record.signatureStatus, "notChecked")), Text(record.signatureSigner),
                 Text(record.signatureMessage), record.signatureCheckedTime);
}

}  // namespace

std::string AppTypeOf(const AppMetadataRecord& record) {
  if (record.path == u"SYSTEM") return "system";
  if (record.sidType == "service" || record.source == "service-scm") return "service";
  if (record.sidType == "package" || record.source == "package" || record.source == "package-path" ||
      !record.packageFamilyName.empty() || !record.packageFullName.empty()) {
    return "store";
  }
  return record.path.empty() ? "unknown" : "win32";
}

std::string AppRecordToJson(const AppMetadataRecord& record, const std::optional<FirewallPolicyView>& view,
                            const std::optional<std::vector<AppMetadataRecord>>& members) {
  std::string out = "{";
  AppendRecordFields(out, record);
  if (view) out += R"(,"firewallPolicy":)" + FirewallPolicyViewToJson(*view);
  if (members) {
    out += R"(,"members":[)";
    for (std::size_t i = 0; i < members->size(); ++i) {
      if (i > 0) out += ',';
      out += AppRecordToJson((*members)[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace quill
