#include "statistics/cnn_breakdown_query.h"

#include <algorithm>
#include <limits>

#include "common/json_text.h"
#include "common/request_json.h"
#include "statistics/report_page_limits.h"
#include "statistics/report_zone.h"

namespace quill {
namespace {

const CnnBreakdownGroup& GroupOf(const CnnStatsReport& report, std::string_view breakdown) {
  if (breakdown == "remotePorts") return report.remotePorts;
  if (breakdown == "localPorts") return report.localPorts;
  if (breakdown == "protocols") return report.protocols;
  if (breakdown == "users") return report.users;
  return report.remoteIps;
}

}  // namespace

CnnBreakdownQuery ParseCnnBreakdownQuery(std::string_view request, std::int64_t now) {
  CnnBreakdownQuery query;
  query.period = ParseStatsPeriod(request, now);
  query.breakdown = ReadJsonString(request, "breakdown").value_or(query.breakdown);
  query.mode = ReadJsonString(request, "mode").value_or(query.mode);
  query.offset = ClampedRequestNumber(ReadJsonInt64(request, "offset"), 0, 0, std::numeric_limits<std::int32_t>::max());
  query.limit = ClampedRequestNumber(ReadJsonInt64(request, "limit"), query.limit, 1, kMaxReportPageLimit);
  query.zone = ReportZoneOf(ReadJsonString(request, "zone").value_or("internet"));
  query.filter = ParseCnnIdentityFilter(request);
  return query;
}

const std::vector<CnnBreakdownRow>& SelectBreakdownRows(const CnnStatsReport& report, std::string_view breakdown,
                                                        std::string_view mode) {
  const CnnBreakdownGroup& group = GroupOf(report, breakdown);
  if (mode == "received") return group.received;
  if (mode == "sent") return group.sent;
  return group.both;
}

}  // namespace quill
