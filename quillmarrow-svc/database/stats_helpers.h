// Helpers of the statistics and address-name queries: the ORDER BY text of
// the address-name list and the folding of statistics buckets into local
// calendar months or years. Stateless; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace quill {

// The ORDER BY text (without the keywords) for a sort key of the address-name
// list: "dnsName", "ipAddress", "source", "firstSeen", anything else sorts by
// lastSeen. Only the direction word varies; the key only picks a fixed text.
std::string IpMetadataOrderBy(std::string_view sortKey, bool ascending);

// Per period start (Unix seconds of local midnight), two byte counters.
using CalendarBuckets = std::map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>>;

// Adds a and b (saturating) to the period that holds unixTime in local
// time: the year when unit is "year", otherwise the month. Local time comes
// from the platform clock's time zone.
void FoldBucketIntoCalendarUnit(CalendarBuckets& buckets, std::int64_t unixTime, std::string_view unit,
                                std::uint64_t a, std::uint64_t b);

}  // namespace quill
