// The one writer of an application record in the replies of the
// application and policy requests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/app_metadata_record.h"
#include "firewall/firewall_policy_view.h"

namespace quill {

// "system", "service", "store", "win32" or "unknown".
std::string AppTypeOf(const AppMetadataRecord& record);

// The record's JSON object; with "firewallPolicy" when a view is given and
// "members" (each without view and members) when a list is given, even an
// empty one.
std::string AppRecordToJson(const AppMetadataRecord& record, const std::optional<FirewallPolicyView>& view = std::nullopt,
                            const std::optional<std::vector<AppMetadataRecord>>& members = std::nullopt);

}  // namespace quill
