// The ask intake: the driver's held requests answered by a temporary grant,
// a stored decision or an automatic rule, or recorded as pending approvals
// and announced to the desktop program.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>

#include "common/fnv1a.h"
#include "database/app_metadata_record.h"
#include "firewall/app_fw_request.h"
#include "host/firewall_control.h"

namespace quill {

// The result of the automatic rules.
enum class AutoDecision { None = 0, AllowAndRemember = 1, AllowOnce = 2 };

// Request ids already logged; only the notification thread uses them.
using LoggedRequestIds = std::unordered_set<std::uint64_t, Fnv1aIdHash>;

// One pass over every held request. Failures reading the requests, the
// applications or the policies leave the pass; a Windows error while one
// request is handled is logged and the pass goes on. A pass that could not
// register an application, record a pending approval or announce it runs
// again once the database's write lock is free (waiting while another
// process holds it).
void ProcessAppFwRequests(FirewallControl& control, LoggedRequestIds& loggedRequestIds);

// The signed rule (unless the identity has an ask policy), then the rule
// for a closed desktop program.
AutoDecision DecideAutomatically(FirewallControl& control, std::span<const AppMetadataRecord> applications,
                                 const AppFwRequest& request, bool hasAskPolicy);

// Stores allow for both directions of the application's identity, installs
// its members' filters and publishes the change; nothing while the firewall
// is off or for an application without an identity or of the System one.
void RecordRuntimeDecision(FirewallControl& control, const AppMetadataRecord& record);

// True when `signer` is one of the Microsoft signer names, ASCII letters
// compared without case.
bool IsMicrosoftSigner(std::string_view signer);

}  // namespace quill
