#include "requests/firewall_approval_settings.h"

#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/json_text.h"
#include "common/request_json.h"
#include "common/service_log.h"
#include "config/config_values.h"
#include "host/runtime_firewall_rules.h"
#include "host/temporary_grants.h"
#include "platform/error.h"
#include "platform/status.h"

namespace quill {
namespace {


// The parameters of "settings.set_firewall_approvals"; absent ones change nothing.
struct ApprovalRequest {
  std::optional<bool> enabled;
  std::optional<std::string> signedPolicy;
  std::optional<bool> autoAllowWhenClientClosed;
  std::optional<std::string> defaultAllowDuration;
};

ApprovalRequest ReadApprovalRequest(std::string_view json) {
  return {ReadJsonBool(json, "enabled"), ReadJsonString(json, "signedPolicy"),
          ReadJsonBool(json, "autoAllowWhenClientClosed"), ReadJsonString(json, "defaultAllowDuration")};
}

template <typename T>
bool Assign(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

// Writes the request into `config`; true when a value differs.
bool ApplyApprovalRequest(const ApprovalRequest& request, ServiceConfig& config) {
  bool changed = false;
  if (request.enabled) changed |= Assign(config.appFirewallEnabled, *request.enabled);
  if (request.signedPolicy) {
    changed |= Assign(config.firewallAutoAllowSigned, NormalizeAutoAllowSigned(*request.signedPolicy));
  }
  if (request.autoAllowWhenClientClosed) {
    changed |= Assign(config.firewallAutoAllowWhenClientClosed, *request.autoAllowWhenClientClosed);
  }
  if (request.defaultAllowDuration) {
    changed |= Assign(config.firewallDefaultAllowDuration, NormalizeDefaultAllowDuration(*request.defaultAllowDuration));
  }
  return changed;
}

void RequireEngineSessions(RuntimeFirewall& firewall) {
  if (!firewall.manager.IsOpen()) {
    platform::ThrowHresult(platform::HresultFromWin32(platform::ERROR_INVALID_STATE),
                           u"Quillmarrow traffic filtering is unavailable");
  }
}

// The rules the engine holds while the application firewall is on (none
// while it is off), read before a switch: a switch back needs no database.
std::vector<FirewallRule> RulesFor(FirewallControl& control, bool enabled) {
  return enabled ? CollectRuntimeFirewallRules(control.runtime.Database()) : std::vector<FirewallRule>{};
}

// Puts the engine back to the live switch after a failed publication or
// save; the history learns of it even while the database refuses the records.
void RollBackAppFirewall(FirewallControl& control, bool liveEnabled,
                         const std::vector<FirewallRule>& liveRules) noexcept {
  try {
    control.firewall.manager.SetAppFirewallEnabled(liveEnabled, liveRules);
  } catch (const std::exception& error) {
    ServiceLog::Critical("Failed to roll back app firewall filters after settings persistence failure: {}",
                         error.what());
    return;
  }
  try {
    PublishRuntimeFilterAttributions(control.firewall, control.runtime.Database());
  } catch (const std::exception& error) {
    ServiceLog::Warn("Failed to persist app firewall rollback attribution: {}", error.what());
  }
}

// The caller holds the settings lock. Engine first, then the file, then the
// live configuration.
void ApplyApprovalConfig(FirewallControl& control, ServiceConfig next) {
  ServiceRuntime& runtime = control.runtime;
  const bool liveEnabled = runtime.ConfigLocked().appFirewallEnabled;
  const bool switching = next.appFirewallEnabled != liveEnabled;
  std::vector<FirewallRule> liveRules;
  if (switching) {
    RequireEngineSessions(control.firewall);
    liveRules = RulesFor(control, liveEnabled);
    control.firewall.manager.SetAppFirewallEnabled(next.appFirewallEnabled,
                                                   RulesFor(control, next.appFirewallEnabled));
  }
  try {
    if (switching) PublishRuntimeFilterAttributions(control.firewall, runtime.Database());
    ServiceConfig::Save(next);
  } catch (...) {
    if (switching) RollBackAppFirewall(control, liveEnabled, liveRules);
    throw;
  }
  runtime.StoreConfigLocked(std::move(next));
}

void ReleaseHeldAfterSwitchOff(FirewallControl& control) {
  DropTemporaryGrants(control.firewall, kFirewallDisabledReason);
  try {
    control.runtime.ReleaseHeldAppFwRequests(kFirewallDisabledReason);
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Warning, "Failed to release held connections after disabling the app firewall",
                                error);
  }
}

void AnnounceApprovalChange(FirewallControl& control, const ApprovalRequest& request) {
  ServiceRuntime& runtime = control.runtime;
  if (request.enabled) {
    ServiceLog::Info("Quillmarrow app firewall {}", *request.enabled ? "enabled" : "disabled");
  } else {
    ServiceLog::Info("Quillmarrow firewall approval settings updated");
  }
  runtime.PublishStateChanged("settings", {"firewallApprovals"});
  runtime.PublishStateChanged("apps", {"firewall"});
  if (request.enabled) {
    const std::int64_t pending = *request.enabled ? runtime.Database().CountPendingFirewallApprovals() : 0;
    runtime.PublishPendingChanged({}, static_cast<std::uint64_t>(pending));
  }
}

const char* JsonBool(bool value) { return value ? "true" : "false"; }

// Puts the engine back to `previousActive` after a failed publication or save.
void RollBackEmergencyStop(FirewallControl& control, bool previousActive) noexcept {
  try {
    control.firewall.manager.SetEmergencyStop(previousActive);
  } catch (const std::exception& error) {
    ServiceLog::Critical("Failed to roll back emergency traffic-stop filters after persistence failure: {}",
                         error.what());
    return;
  }
  try {
    PublishRuntimeFilterAttributions(control.firewall, control.runtime.Database());
  } catch (const std::exception& error) {
    ServiceLog::Warn("Failed to persist emergency traffic-stop rollback attribution: {}", error.what());
  }
}

// The caller holds the settings lock; true when the engine or the file changed.
bool ApplyEmergencyStop(FirewallControl& control, bool requested) {
  ServiceRuntime& runtime = control.runtime;
  WfpManager& manager = control.firewall.manager;
  RequireEngineSessions(control.firewall);
  const bool previousActive = manager.IsEmergencyStopActive();
  const bool engineChange = previousActive != requested;
  if (engineChange) manager.SetEmergencyStop(requested);
  const bool configChange = runtime.ConfigLocked().emergencyTrafficStopEnabled != requested;
  try {
    if (engineChange) PublishRuntimeFilterAttributions(control.firewall, runtime.Database());
    if (configChange) {
      ServiceConfig next = runtime.ConfigLocked();
      next.emergencyTrafficStopEnabled = requested;
      ServiceConfig::Save(next);
      runtime.StoreConfigLocked(std::move(next));
    }
  } catch (...) {
    if (engineChange) RollBackEmergencyStop(control, previousActive);
    throw;
  }
  return engineChange || configChange;
}

}  // namespace

std::string GetFirewallApprovalSettings(ServiceRuntime& runtime) {
  std::unique_lock lock(runtime.SettingsMutex());
  const ServiceConfig& config = runtime.ConfigLocked();
  const bool enabled = config.appFirewallEnabled;
  const std::string signedPolicy = config.firewallAutoAllowSigned;
  const bool autoAllow = config.firewallAutoAllowWhenClientClosed;
  const std::string duration = config.firewallDefaultAllowDuration;
  lock.unlock();
  return fmt::format(R"({{"enabled":{},"signedPolicy":"{}","autoAllowWhenClientClosed":{},"defaultAllowDuration":"{}"}})",
                     JsonBool(enabled), EscapeJsonString(signedPolicy), JsonBool(autoAllow),
                     EscapeJsonString(duration));
}

std::string HandleSetFirewallApprovals(FirewallControl& control, std::string_view json) {
  const ApprovalRequest request = ReadApprovalRequest(json);
  std::lock_guard stateLock(control.firewall.stateLock);
  bool changed = false;
  bool switchedOff = false;
  {
    std::lock_guard settingsLock(control.runtime.SettingsMutex());
    ServiceConfig next = control.runtime.ConfigLocked();
    changed = ApplyApprovalRequest(request, next);
    switchedOff = control.runtime.ConfigLocked().appFirewallEnabled && !next.appFirewallEnabled;
    if (changed) ApplyApprovalConfig(control, std::move(next));
  }
  if (changed) {
    if (switchedOff) ReleaseHeldAfterSwitchOff(control);
    AnnounceApprovalChange(control, request);
  }
  return GetFirewallApprovalSettings(control.runtime);
}

std::string HandleFirewallGetEmergencyStop(FirewallControl& control) {
  bool configured = false;
  {
    std::lock_guard lock(control.runtime.SettingsMutex());
    configured = control.runtime.ConfigLocked().emergencyTrafficStopEnabled;
  }
  const bool available = control.firewall.manager.IsOpen();
  const bool active = available && control.firewall.manager.IsEmergencyStopActive();
  return fmt::format(R"({{"active":{},"configured":{},"available":{}}})", JsonBool(active), JsonBool(configured),
                     JsonBool(available));
}

std::string HandleFirewallSetEmergencyStop(FirewallControl& control, std::string_view json) {
  const std::optional<bool> requested = ReadJsonBool(json, "enabled");
  if (!requested) platform::ThrowHresult(platform::E_INVALIDARG, u"Missing emergency traffic-stop state");
  bool changed = false;
  {
    std::lock_guard lock(control.runtime.SettingsMutex());
    changed = ApplyEmergencyStop(control, *requested);
  }
  PublishRuntimeFilterAttributions(control.firewall, control.runtime.Database());
  if (changed) {
    ServiceLog::Info("Emergency traffic stop {}", *requested ? "enabled" : "disabled");
    control.runtime.PublishStateChanged("firewall", {"emergencyStop"});
  }
  return HandleFirewallGetEmergencyStop(control);
}

}  // namespace quill
