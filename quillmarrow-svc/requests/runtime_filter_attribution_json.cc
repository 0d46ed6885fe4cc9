#include "requests/runtime_filter_attribution_json.h"

#include <fmt/format.h>

#include "common/json_text.h"
#include "platform/text.h"

namespace quill {

namespace {

const char* DecisionName(std::uint32_t decision) {
  switch (decision) {
    case 1: return "allow";
    case 2: return "deny";
    case 3: return "ask";
    default: return "auto";
  }
}

}  // namespace

std::string RuntimeFilterAttributionToJson(const std::optional<RuntimeFilterAttribution>& attribution) {
  if (!attribution) return "null";
  const RuntimeFilterAttribution& a = *attribution;
  return fmt::format(
      "{{\"filterId\":{},\"appId\":{},\"appIdentityId\":{},\"path\":\"{}\",\"identitySid\":\"{}\","
      "\"containerKind\":{},\"decision\":\"{}\",\"scope\":{},\"purpose\":\"{}\",\"installedTime\":{},"
      "\"retiredTime\":{}}}",
      a.filterId, a.appId, a.appIdentityId, EscapeJsonString(platform::Utf16ToUtf8(a.appPath)),
      EscapeJsonString(platform::Utf16ToUtf8(a.identitySid)), a.containerKind, DecisionName(a.decision), a.scope,
      a.purpose == kFilterPurposeEmergencyStop ? "emergencyStop" : "appPolicy", a.installedTime, a.retiredTime);
}

}  // namespace quill
