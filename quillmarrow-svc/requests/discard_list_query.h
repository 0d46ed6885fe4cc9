// The parameters of "discards.list" read into the database's DiscardQuery.
// Pure: no database, no runtime; any thread. The fuzz target reads the same
// way.
#pragma once

#include <string_view>

#include "database/discard_query_records.h"

namespace quill {

struct DiscardListRequest {
  DiscardQuery query;
  bool grouped = false;  // "grouped": the group form of the reply
};

// The first textual occurrence of each key counts; an absent or unreadable
// value takes its default and adds no condition. Throws
// std::invalid_argument("invalid remoteAddr") for a non-empty "remoteAddr"
// that is neither an IPv4 nor an IPv6 address; nothing else is refused.
DiscardListRequest ReadDiscardListRequest(std::string_view json);

// The whole text as a decimal above 0 (an optional '-', digits, no
// overflow); nothing otherwise.
std::optional<std::int64_t> ReadPositiveDecimalText(std::string_view text);

}  // namespace quill
