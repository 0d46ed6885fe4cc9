// Records of the stored firewall decisions and the pending approvals of
// application identities (AppDb). Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/firewall_action.h"

namespace quill {

// The stored decision of one identity; never 0 in both directions.
struct AppIdentityFirewallPolicy {
  std::int64_t appIdentityId = 0;
  std::int32_t fwActionIn = kFwActionNone;
  std::int32_t fwActionOut = kFwActionNone;
  std::int64_t updatedTime = 0;  // Unix seconds of the last change
};

// An identity's unanswered request for a decision.
struct PendingFirewallApproval {
  std::int64_t appIdentityId = 0;
  std::int64_t appId = 0;  // the application seen last, 0 when unknown
  std::u16string appPath;
  std::int64_t firstSeen = 0;  // Unix seconds
  std::int64_t lastSeen = 0;
  bool inbound = false;  // a decision of this direction is outstanding
  bool outbound = false;
  std::int32_t protocol = 0;      // IP protocol of the newest request
  std::int64_t attemptCount = 0;  // in a request, 0 counts as 1
  // Endpoint texts ("address:port"), newest first; at most five when read.
  std::vector<std::string> endpoints;
};

}  // namespace quill
