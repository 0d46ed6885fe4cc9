#include "host/runtime_filter_rollback.h"

#include <exception>
#include <optional>
#include <utility>

#include "common/firewall_action.h"
#include "common/service_log.h"
#include "host/runtime_filter_install.h"
#include "host/temporary_grants.h"

namespace quill {

RuntimeFilterRollback::RuntimeFilterRollback(RuntimeFirewall& firewall, AppDb& database,
                                             std::vector<AppMetadataRecord> members, std::int64_t appIdentityId,
                                             std::string_view reason)
    : firewall_(firewall), database_(database), members_(std::move(members)), appIdentityId_(appIdentityId),
      reason_(reason) {
  if (HasTemporaryGrant(firewall, appIdentityId)) {
    formerInbound_ = kFwActionAllow;
    formerOutbound_ = kFwActionAllow;
    return;
  }
  const std::optional<AppIdentityFirewallPolicy> policy = database.GetAppIdentityFirewallPolicy(appIdentityId);
  if (policy) {
    formerInbound_ = policy->fwActionIn;
    formerOutbound_ = policy->fwActionOut;
  }
}

void RuntimeFilterRollback::Run() noexcept {
  if (!armed_) return;
  armed_ = false;
  try {
    // Each failure is logged by the install. The database only takes the
    // attribution records here: when it refuses them the filters are back
    // all the same.
    InstallRuntimeFilter(firewall_, database_, members_, formerInbound_, formerOutbound_, reason_);
  } catch (const std::exception& error) {
    ServiceLog::Warn("Failed to roll back firewall filters; reason={} appIdentityId={} error={}", reason_,
                     appIdentityId_, error.what());
  }
}

}  // namespace quill
