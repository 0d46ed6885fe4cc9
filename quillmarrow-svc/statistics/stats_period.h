// The period of a statistics request: a named span of local time, or the
// explicit bounds the request gives, with the bucket layout of its chart.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quill {

struct StatsPeriod {
  // "last24Hours", "today", "yesterday", "last30Days", "thisMonth",
  // "last12Months" or "all".
  std::string name;
  std::int64_t start = 0;         // Unix seconds, inclusive
  std::int64_t endExclusive = 0;  // Unix seconds
  std::int64_t bucketSeconds = 0;
  std::string bucketMode;  // "fixed", "month" or "year"
};

// The named period around `now` (system clock, 100-ns units since 1970) in
// local time. Any unknown name resolves to "last24Hours" and carries that
// name.
StatsPeriod ResolveStatsPeriod(std::string_view name, std::int64_t now);

// The period the request names ("period", default "last24Hours"), with
// "periodStart"/"periodEndExclusive" replacing its bounds when both are
// present and in order, "bucketSeconds" above 0 replacing the bucket width
// and "bucketMode" "year" or "month" (day buckets) or anything else
// ("fixed"). Never fails: unknown or misordered values fall back.
StatsPeriod ParseStatsPeriod(std::string_view request, std::int64_t now);

}  // namespace quill
