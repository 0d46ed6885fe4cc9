// Folds the connection tracker's pending rows (not written to the database
// yet) into the stored recent contacts.
#pragma once

#include <span>

#include "database/service_contact_records.h"
#include "database/traffic_stats_records.h"

namespace quill {

// Each inbound, not listening, not loopback TCP row with traffic updated at
// or after contacts.since is a contact: a new one (by family, addresses,
// local port and application) is appended and counted in total, a known one
// keeps the later lastSeen. Then newest first, at most kMaxRows.
void Merge(ObservedConnections& contacts, std::span<const CnnStatsRow> pending);

}  // namespace quill
