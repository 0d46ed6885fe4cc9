// The JSON of the connection breakdown's rows and reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "statistics/cnn_breakdown_rows.h"

namespace quill {

// The rows [offset, offset + limit) of `rows` as JSON objects joined by
// ',' (no brackets); a negative offset counts as 0, a limit below 1 or an
// offset at or past the end gives none.
std::string CnnBreakdownRowsToJson(const std::vector<CnnBreakdownRow>& rows, std::int64_t offset,
                                   std::int64_t limit);

// How many rows CnnBreakdownRowsToJson writes for these arguments.
std::int64_t CnnBreakdownPageSize(std::size_t size, std::int64_t offset, std::int64_t limit);

}  // namespace quill
