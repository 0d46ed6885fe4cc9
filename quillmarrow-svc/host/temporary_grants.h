// The temporary grants' transitions: a grant begins, expires, ends with its
// application, is dropped with the firewall, and the stored policy comes
// back; plus the worker "temporary-firewall-grants" that drives them.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "database/app_db.h"
#include "host/runtime_firewall.h"

namespace quill {

class ServiceRuntime;

// An "untilExit" grant ends once its application was seen absent this long.
inline constexpr std::uint64_t kUntilExitGraceMs = 15000;

// Callers hold firewall.stateLock.
// Stores the grant (the label already checked) and wakes the worker.
void GrantTemporaryAllow(RuntimeFirewall& firewall, platform::Event& workerWake, std::int64_t appIdentityId,
                         std::string_view duration);
// Installs what the identity's stored policy says (nothing: its filters
// go, and the driver asks again). False, logged, on failure.
bool RestoreFirewallPolicyAfterGrant(RuntimeFirewall& firewall, AppDb& database, std::int64_t appIdentityId,
                                     std::string_view reason);
// A copy of the grants by identity; takes only the grant store's lock.
std::unordered_map<std::int64_t, TemporaryGrant> SnapshotTemporaryGrants(RuntimeFirewall& firewall);
// Whether the identity has a grant (timed out or not).
bool HasTemporaryGrant(RuntimeFirewall& firewall, std::int64_t appIdentityId);
// Removes the identity's grant and the worker's bookkeeping for it; the
// caller puts the filters that replace the grant's in place.
void ForgetTemporaryGrant(RuntimeFirewall& firewall, std::int64_t appIdentityId);
// Ends every grant without restoring anything: the caller switches the
// whole application firewall off.
void DropTemporaryGrants(RuntimeFirewall& firewall, std::string_view reason);

// These take firewall.stateLock themselves; true when a grant ended.
bool ExpireTemporaryGrants(RuntimeFirewall& firewall, AppDb& database);
bool EndGrantsOfExitedApps(RuntimeFirewall& firewall, AppDb& database);
void RetryGrantRestores(RuntimeFirewall& firewall, AppDb& database);

// The worker's next wait: until the earliest expiry (at most an hour), at
// most 5 s while an "untilExit" grant or a restore retry exists, else
// INFINITE.
std::uint32_t NextGrantWaitMs(RuntimeFirewall& firewall);

// The worker body; returns once the stop is requested or a wait fails.
void TemporaryGrantLoop(RuntimeFirewall& firewall, ServiceRuntime& runtime);

}  // namespace quill
