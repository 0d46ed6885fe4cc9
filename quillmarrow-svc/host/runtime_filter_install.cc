#include "host/runtime_filter_install.h"

#include "common/app_path_probe.h"
#include "common/service_log.h"
#include "common/text_conversion.h"
#include "firewall/runtime_filter_request.h"
#include "host/runtime_firewall_rules.h"
#include "platform/error.h"

namespace quill {
namespace {

struct MemberFilters {
  const AppMetadataRecord& member;
  AppFwRequest request;
  std::string_view reason;
};

// One direction of one member; false (logged) on failure.
bool ApplyRuntimeFilterDirection(RuntimeFirewall& firewall, const MemberFilters& target,
                                 std::int32_t action, RuntimeFilterScope scope, std::string_view label) {
  const std::u16string& path = target.member.path;
  try {
    firewall.manager.ReplaceRuntimeFilter(target.request, static_cast<std::uint32_t>(action), scope,
                                          firewall.attributions.ActiveFilterIds(path, RequestIdentitySid(target.request)));
    return true;
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(
        LogLevel::Warning,
        fmt::format("Failed to apply {} runtime firewall filter; reason={} appId={} appIdentityId={} appPath={}", label,
                    target.reason, target.member.appId, target.member.appIdentityId, WideToUtf8(path)),
        error);
  } catch (const std::exception& error) {
    ServiceLog::Warn("Failed to apply {} runtime firewall filter; reason={} appId={} appIdentityId={} appPath={}: {}",
                     label, target.reason, target.member.appId, target.member.appIdentityId, WideToUtf8(path),
                     error.what());
  }
  return false;
}

// Once per call: a direction's removal reads only the ids of its own
// layers, so the other direction's records may wait for it.
bool PublishAttributions(RuntimeFirewall& firewall, AppDb& database, std::string_view reason) {
  try {
    PublishRuntimeFilterAttributions(firewall, database);
    return true;
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(
        LogLevel::Warning, fmt::format("Failed to record runtime firewall filter attributions; reason={}", reason),
        error);
  } catch (const std::exception& error) {
    ServiceLog::Warn("Failed to record runtime firewall filter attributions; reason={}: {}", reason, error.what());
  }
  return false;
}

}  // namespace

bool InstallRuntimeFilter(RuntimeFirewall& firewall, AppDb& database, const std::vector<AppMetadataRecord>& members,
                          std::int32_t inboundAction, std::int32_t outboundAction, std::string_view reason) {
  if (!firewall.manager.IsOpen()) return false;
  bool result = true;
  for (const AppMetadataRecord& member : members) {
    MemberFilters target{member, RuntimeFilterRequestFromRule(FirewallRuleFromAppIdentity(member)), reason};
    std::int32_t inbound = inboundAction;
    std::int32_t outbound = outboundAction;
    switch (ProbeAppPath(member.path)) {
      case AppPathProbeResult::Missing:
        ServiceLog::Info(
            "Skipping runtime firewall filter for missing app path; reason={} appId={} appIdentityId={} appPath={}",
            reason, member.appId, member.appIdentityId, WideToUtf8(member.path));
        // Its filters still go: a program installed there later is asked again.
        inbound = kFwActionNone;
        outbound = kFwActionNone;
        break;
      case AppPathProbeResult::Unchecked:
        ServiceLog::Info(
            "Runtime firewall path could not be verified; attempting WFP filter creation; reason={} appId={} "
            "appIdentityId={} appPath={}",
            reason, member.appId, member.appIdentityId, WideToUtf8(member.path));
        break;
      case AppPathProbeResult::Present:
        break;
    }
    result &= ApplyRuntimeFilterDirection(firewall, target, inbound, RuntimeFilterScope::Inbound, "inbound");
    result &= ApplyRuntimeFilterDirection(firewall, target, outbound, RuntimeFilterScope::Outbound, "outbound");
  }
  return PublishAttributions(firewall, database, reason) && result;
}

}  // namespace quill
