#include "firewall/firewall_policy_view.h"

#include <fmt/format.h>

#include "common/app_identity_helpers.h"
#include "common/json_text.h"

namespace quill {
namespace {

std::int32_t ShownAction(std::int32_t action) { return action >= 1 && action <= 3 ? action : 0; }

const char* ActionText(std::int32_t action) {
  switch (action) {
    case 1: return "allow";
    case 2: return "deny";
    case 3: return "ask";
    default: return "auto";
  }
}

std::int64_t SecondsLeft(std::uint64_t expiresAtTick, std::uint64_t nowTick) {
  if (expiresAtTick == 0 || expiresAtTick <= nowTick) return 0;
  return static_cast<std::int64_t>((expiresAtTick - nowTick + 999) / 1000);
}

}  // namespace

FirewallPolicyView ResolveFirewallPolicyView(
    const AppMetadataRecord& record, const std::unordered_map<std::int64_t, AppIdentityFirewallPolicy>& policies,
    const std::unordered_map<std::int64_t, TemporaryGrant>& grants, std::uint64_t nowTick) {
  FirewallPolicyView view;
  if (record.identityKind == "system" || record.path == u"SYSTEM") return view;
  if (IsServiceExecutablePath(record.path)) {
    view.incoming = 1;
    view.outgoing = 1;
    view.hasRule = true;
    view.userEditable = false;
    return view;
  }
  if (auto policy = policies.find(record.appIdentityId); policy != policies.end()) {
    view.hasRule = true;
    view.incoming = ShownAction(policy->second.fwActionIn);
    view.outgoing = ShownAction(policy->second.fwActionOut);
  }
  if (auto grant = grants.find(record.appIdentityId); grant != grants.end()) {
    view.temporary = true;
    view.temporaryDuration = grant->second.duration;
    view.temporaryRemainingSeconds = SecondsLeft(grant->second.expiresAtTick, nowTick);
  }
  return view;
}

std::string FirewallPolicyViewToJson(const FirewallPolicyView& view) {
  std::string json = fmt::format(R"({{"incoming":"{}","outgoing":"{}","hasRule":{},"userEditable":{})",
                                 ActionText(view.incoming), ActionText(view.outgoing), view.hasRule,
                                 view.userEditable);
  if (view.temporary) {
    json += fmt::format(R"(,"temporary":true,"temporaryDuration":"{}","temporaryRemainingSeconds":{})",
                        EscapeJsonString(view.temporaryDuration), view.temporaryRemainingSeconds);
  }
  json += '}';
  return json;
}

}  // namespace quill
