// How the identity report names the application and the user of a row:
// the texts its "name" and "userName" show and its "app" and "user" sorts
// compare. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "statistics/cnn_identity_report.h"

namespace quill {

// The identity's first member's display name; without a member "Unknown"
// for identity ids up to 0 and "App <id>" above.
std::string CnnIdentityAppLabel(const AppIdentityMembers& members, std::int64_t appIdentityId);

// The SID's account name when one is known and not empty, else the SID
// (UTF-8).
std::string CnnIdentityUserLabel(const AccountNamesBySid& userNames, const std::u16string& userSid);

}  // namespace quill
