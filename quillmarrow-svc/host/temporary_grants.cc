#include "host/temporary_grants.h"

#include <algorithm>
#include <array>

#include "common/service_log.h"
#include "host/runtime_filter_install.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/sync.h"

namespace quill {
namespace {

constexpr std::uint32_t kMaxTimedWaitMs = 3'600'000;
constexpr std::uint32_t kWatchWaitMs = 5000;

std::uint64_t NowTick() { return platform::ClockSource::Current().TickCount(); }

std::int64_t NowUnix() {
  return platform::FileTimeToUnixSeconds(platform::ClockSource::Current().SystemTimeAsFileTime());
}

// The exit watch of one "untilExit" grant; true when it ended here.
bool WatchUntilExitGrant(RuntimeFirewall& firewall, AppDb& database, std::int64_t appIdentityId,
                         const std::vector<RunningProcess>& processes, std::uint64_t now) {
  if (AnyMemberRunning(database.GetAppIdentityMembers(appIdentityId), processes)) {
    firewall.exitWatch.erase(appIdentityId);
    return false;
  }
  const std::uint64_t firstAbsent = firewall.exitWatch.emplace(appIdentityId, now).first->second;
  if (now - firstAbsent < kUntilExitGraceMs) return false;
  firewall.exitWatch.erase(appIdentityId);
  if (!firewall.grants.Remove(appIdentityId)) return false;
  ServiceLog::Info("Temporary app firewall allow ended because the app exited; appIdentityId={}", appIdentityId);
  if (!RestoreFirewallPolicyAfterGrant(firewall, database, appIdentityId, "temporaryGrantAppExited")) {
    firewall.restoreRetryIdentities.insert(appIdentityId);
  }
  return true;
}

// One worker cycle after a wake or a timeout.
void RunGrantCycle(RuntimeFirewall& firewall, ServiceRuntime& runtime) {
  try {
    const bool expired = ExpireTemporaryGrants(firewall, runtime.Database());
    const bool exited = EndGrantsOfExitedApps(firewall, runtime.Database());
    if (expired || exited) runtime.PublishStateChanged("apps", {"firewall"});
    RetryGrantRestores(firewall, runtime.Database());
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Error, "Temporary firewall grant expiry failed", error);
  } catch (const std::exception& error) {
    ServiceLog::Error("Temporary firewall grant expiry failed: {}", error.what());
  }
}

}  // namespace

std::unordered_map<std::int64_t, TemporaryGrant> SnapshotTemporaryGrants(RuntimeFirewall& firewall) {
  std::unordered_map<std::int64_t, TemporaryGrant> grants;
  for (const TemporaryGrant& grant : firewall.grants.Snapshot()) grants[grant.appIdentityId] = grant;
  return grants;
}

bool HasTemporaryGrant(RuntimeFirewall& firewall, std::int64_t appIdentityId) {
  const std::vector<TemporaryGrant> grants = firewall.grants.Snapshot();
  return std::any_of(grants.begin(), grants.end(),
                     [&](const TemporaryGrant& grant) { return grant.appIdentityId == appIdentityId; });
}

void ForgetTemporaryGrant(RuntimeFirewall& firewall, std::int64_t appIdentityId) {
  firewall.grants.Remove(appIdentityId);
  firewall.exitWatch.erase(appIdentityId);
  firewall.restoreRetryIdentities.erase(appIdentityId);
}

void GrantTemporaryAllow(RuntimeFirewall& firewall, platform::Event& workerWake, std::int64_t appIdentityId,
                         std::string_view duration) {
  const std::optional<TemporaryGrant> grant = firewall.grants.Grant(appIdentityId, duration, NowUnix(), NowTick());
  if (!grant) return;
  firewall.exitWatch.erase(appIdentityId);
  firewall.restoreRetryIdentities.erase(appIdentityId);
  ServiceLog::Info("Temporary app firewall allow granted; appIdentityId={} duration={} expiresAt={}", appIdentityId,
                   duration, grant->expiresAtUnix);
  workerWake.Set();
}

bool RestoreFirewallPolicyAfterGrant(RuntimeFirewall& firewall, AppDb& database, std::int64_t appIdentityId,
                                     std::string_view reason) {
  try {
    const std::vector<AppMetadataRecord> members = database.GetAppIdentityMembers(appIdentityId);
    if (members.empty()) return true;
    const std::optional<AppIdentityFirewallPolicy> policy = database.GetAppIdentityFirewallPolicy(appIdentityId);
    return InstallRuntimeFilter(firewall, database, members, policy ? policy->fwActionIn : kFwActionNone,
                                policy ? policy->fwActionOut : kFwActionNone, reason);
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(
        LogLevel::Warning,
        fmt::format("Failed to restore app firewall policy; reason={} appIdentityId={}", reason, appIdentityId), error);
  } catch (const std::exception& error) {
    ServiceLog::Warn("Failed to restore app firewall policy; reason={} appIdentityId={} error={}", reason,
                     appIdentityId, error.what());
  }
  return false;
}

void DropTemporaryGrants(RuntimeFirewall& firewall, std::string_view reason) {
  const std::vector<TemporaryGrant> dropped = firewall.grants.TakeAll();
  firewall.exitWatch.clear();
  firewall.restoreRetryIdentities.clear();
  if (!dropped.empty()) {
    ServiceLog::Info("Dropping temporary app firewall grants; reason={} count={}", reason, dropped.size());
  }
}

bool ExpireTemporaryGrants(RuntimeFirewall& firewall, AppDb& database) {
  std::lock_guard lock(firewall.stateLock);
  const std::vector<TemporaryGrant> expired = firewall.grants.TakeExpired(NowTick());
  for (const TemporaryGrant& grant : expired) {
    ServiceLog::Info("Temporary app firewall allow expired; appIdentityId={} duration={}", grant.appIdentityId,
                     grant.duration);
    if (!RestoreFirewallPolicyAfterGrant(firewall, database, grant.appIdentityId, "temporaryGrantExpiry")) {
      firewall.restoreRetryIdentities.insert(grant.appIdentityId);
    }
  }
  return !expired.empty();
}

bool EndGrantsOfExitedApps(RuntimeFirewall& firewall, AppDb& database) {
  std::lock_guard lock(firewall.stateLock);
  const std::vector<TemporaryGrant> untilExit = firewall.grants.SnapshotUntilExit();
  if (untilExit.empty()) {
    firewall.exitWatch.clear();
    return false;
  }
  // A scan that found nothing failed: nothing ends on it.
  const std::vector<RunningProcess> processes = firewall.scanProcesses();
  if (processes.empty()) return false;
  const std::uint64_t now = NowTick();
  bool ended = false;
  for (const TemporaryGrant& grant : untilExit) {
    ended |= WatchUntilExitGrant(firewall, database, grant.appIdentityId, processes, now);
  }
  return ended;
}

void RetryGrantRestores(RuntimeFirewall& firewall, AppDb& database) {
  std::lock_guard lock(firewall.stateLock);
  const std::set<std::int64_t> pending = firewall.restoreRetryIdentities;
  for (std::int64_t appIdentityId : pending) {
    if (!RestoreFirewallPolicyAfterGrant(firewall, database, appIdentityId, "temporaryGrantRestoreRetry")) continue;
    firewall.restoreRetryIdentities.erase(appIdentityId);
    ServiceLog::Info("Restored app firewall policy after temporary grant retry; appIdentityId={}", appIdentityId);
  }
}

std::uint32_t NextGrantWaitMs(RuntimeFirewall& firewall) {
  std::uint32_t timeout = platform::INFINITE;
  if (const std::optional<std::uint64_t> next = firewall.grants.NextExpiryTick()) {
    const std::uint64_t now = NowTick();
    timeout = now >= *next ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(*next - now, kMaxTimedWaitMs));
  }
  if (!firewall.grants.SnapshotUntilExit().empty()) timeout = std::min(timeout, kWatchWaitMs);
  std::lock_guard lock(firewall.stateLock);
  if (!firewall.restoreRetryIdentities.empty()) timeout = std::min(timeout, kWatchWaitMs);
  return timeout;
}

void TemporaryGrantLoop(RuntimeFirewall& firewall, ServiceRuntime& runtime) {
  const std::array<const platform::Event*, 2> events{&runtime.StopEvent(), &runtime.TemporaryGrantWakeEvent()};
  while (!runtime.StopRequested()) {
    const std::uint32_t result = platform::WaitForEvents(events, platform::WaitFor::Any, NextGrantWaitMs(firewall));
    if (result == platform::WAIT_OBJECT_0 || runtime.StopRequested()) return;
    if (result != platform::WAIT_OBJECT_0 + 1 && result != platform::WAIT_TIMEOUT) {
      ServiceLog::Warn("Temporary firewall grant wait failed; result={}", result);
      return;
    }
    runtime.TemporaryGrantWakeEvent().Reset();
    RunGrantCycle(firewall, runtime);
  }
}

}  // namespace quill
