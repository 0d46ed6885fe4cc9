// The JSON of the security overview: endpoint and contact rows and the
// whole status object, keys in their fixed order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/service_config.h"
#include "database/service_contact_records.h"
#include "statistics/live_connection_list.h"

namespace quill {

// One row object; ownerSid is never written.
std::string ServiceContactToJson(const ServiceContact& row);
// "[" rows joined by "," "]".
std::string ServiceContactsToJson(std::span<const ServiceContact> rows);

// The status object over the live list, the contacts and the switches of
// `config`; liveComplete is live.complete and driverAvailable.
std::string SerializeLiveConnectionStatus(const LiveConnectionList& live, const ObservedConnections& contacts,
                                          const ServiceConfig& config, bool driverAvailable,
                                          std::string_view historyError, std::int64_t checkedAt);

}  // namespace quill
