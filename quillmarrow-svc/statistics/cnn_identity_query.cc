#include "statistics/cnn_identity_query.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/json_text.h"
#include "common/request_json.h"
#include "statistics/report_zone.h"

namespace quill {
namespace {

constexpr std::int64_t kMaxLimit = 500;

std::int32_t Clamped(std::optional<std::int64_t> value, std::int64_t fallback, std::int64_t low, std::int64_t high) {
  return static_cast<std::int32_t>(std::clamp(value.value_or(fallback), low, high));
}

}  // namespace

CnnIdentityQuery ParseCnnIdentityQuery(std::string_view request, std::int64_t now) {
  CnnIdentityQuery query;
  query.period = ParseStatsPeriod(request, now);
  std::optional<CnnIdentityFilter> filter = ParseCnnIdentityFilter(request);
  if (!filter) throw std::invalid_argument("CNN identity report requires exactly one filter field.");
  query.filter = std::move(*filter);
  query.sortBy = ReadJsonString(request, "sortBy").value_or(query.sortBy);
  query.direction = ReadJsonString(request, "sortDirection") == "asc" ? SortDirection::Ascending
                                                                      : SortDirection::Descending;
  query.offset = Clamped(ReadJsonInt64(request, "offset"), 0, 0, std::numeric_limits<std::int32_t>::max());
  query.limit = Clamped(ReadJsonInt64(request, "limit"), query.limit, 1, kMaxLimit);
  query.zone = ReportZoneOf(ReadJsonString(request, "zone").value_or("internet"));
  return query;
}

}  // namespace quill
