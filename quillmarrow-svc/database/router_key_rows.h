// Stored router keys as rows of their 13 columns, in this order.
#pragma once

#include <vector>

#include "database/router_sql.h"
#include "router/router_key_record.h"

namespace quill {

inline constexpr const char* kRouterKeyColumns =
    "id, mac, protocol, port, keyType, fingerprint, lastObserved, revision, firstSeen, lastSeen, address, deviceId, "
    "certificate";

// Every remaining row of a statement that selects kRouterKeyColumns.
std::vector<RouterKeyRecord> ReadRouterKeyRows(RouterStatement& rows);

}  // namespace quill
