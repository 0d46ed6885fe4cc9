// The desktop program's answers to pending approvals: the list of pending
// requests, allow / deny / ignore / dismiss of one identity or a batch,
// and the temporary grant set from the applications page.
//
// Each handler takes the request's JSON text and returns the reply's JSON
// text. Validation errors are std::invalid_argument, apply failures
// std::runtime_error, with the texts the desktop program shows.
// Threads: a UI session's reader thread; the resolves and grants run under
// firewall.stateLock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/firewall_control.h"
#include "requests/firewall_pending_list.h"  // ParseEndpointAddress, AppNeedsMetadataRefresh

namespace quill {

std::string HandleFirewallListPendingRequests(FirewallControl& control, std::string_view json);
std::string HandleFirewallResolveRequest(FirewallControl& control, std::string_view json);
std::string HandleFirewallResolveRequests(FirewallControl& control, std::string_view json);
std::string HandleFirewallSetTemporaryGrant(FirewallControl& control, std::string_view json);

// One identity's decision; returns the "resolved" count.
std::uint64_t ResolvePendingApproval(FirewallControl& control, std::int64_t appIdentityId, std::string_view action,
                                     std::string_view duration);

}  // namespace quill
