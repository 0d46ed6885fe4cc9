#include "statistics/cnn_identity_query.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/json_text.h"
#include "common/request_json.h"
#include "statistics/report_page_limits.h"
#include "statistics/report_zone.h"

namespace quill {
CnnIdentityQuery ParseCnnIdentityQuery(std::string_view request, std::int64_t now) {
  CnnIdentityQuery query;
  query.period = ParseStatsPeriod(request, now);
  std::optional<CnnIdentityFilter> filter = ParseCnnIdentityFilter(request);
  if (!filter) throw std::invalid_argument("CNN identity report requires exactly one filter field.");
  query.filter = std::move(*filter);
  query.sortBy = ReadJsonString(request, "sortBy").value_or(query.sortBy);
  query.direction = ReadJsonString(request, "sortDirection") == "asc" ? SortDirection::Ascending
                                                                      : SortDirection::Descending;
  query.offset = ClampedRequestNumber(ReadJsonInt64(request, "offset"), 0, 0, std::numeric_limits<std::int32_t>::max());
  query.limit = ClampedRequestNumber(ReadJsonInt64(request, "limit"), query.limit, 1, kMaxReportPageLimit);
  query.zone = ReportZoneOf(ReadJsonString(request, "zone").value_or("internet"));
  return query;
}

}  // namespace quill
