// The order of the identity report's pages: by one sort key, then by the
// total bytes, then (for "user") by the SID, then by the identity id, every
// step in the requested direction. Rows still equal keep the report's
// order, so that pages cut from different partial sorts never overlap.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "statistics/cnn_identity_report.h"

namespace quill {

enum class SortDirection { Ascending, Descending };

// "asc" or "desc".
std::string_view SortDirectionText(SortDirection direction);

// The first min(count, rows) rows of `report` in page order, pointing into
// its rows. sortBy: "app", "user", "localAddress", "remoteAddress" compare
// texts as unsigned bytes; "receivedBytes", "sentBytes", "direction",
// "protocol", "port", "connectionCount" numbers; any other key the total
// bytes. Only the rows returned are ordered, so a short page costs a
// partial sort.
std::vector<const CnnIdentityReportRow*> OrderCnnIdentityRows(const CnnIdentityReport& report,
                                                              std::string_view sortBy, SortDirection direction,
                                                              std::size_t count);

}  // namespace quill
