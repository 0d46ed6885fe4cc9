// The JSON of one page of the connection identity report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "statistics/cnn_identity_order.h"
#include "statistics/cnn_identity_report.h"

namespace quill {

// The rows [offset, offset + limit) of `report` in the order of sortBy and
// direction (see OrderCnnIdentityRows) as JSON objects joined by ',' (no
// brackets). A negative offset counts as 0; a limit below 1 runs to the
// end. `now` (Unix seconds) decides which stored names have expired.
std::string CnnIdentityRowsToJson(const CnnIdentityReport& report, std::string_view sortBy, SortDirection direction,
                                  std::int64_t offset, std::int64_t limit, std::int64_t now);

}  // namespace quill
