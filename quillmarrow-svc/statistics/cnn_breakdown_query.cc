#include "statistics/cnn_breakdown_query.h"

#include <algorithm>
#include <limits>

#include "common/json_text.h"
#include "common/request_json.h"
#include "statistics/report_zone.h"

namespace quill {
namespace {

constexpr std::int64_t kMaxLimit = 500;

std::int32_t Clamped(std::optional<std::int64_t> value, std::int64_t fallback, std::int64_t low, std::int64_t high) {
  return static_cast<std::int32_t>(std::clamp(value.value_or(fallback), low, high));
}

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
  query.offset = Clamped(ReadJsonInt64(request, "offset"), 0, 0, std::numeric_limits<std::int32_t>::max());
  query.limit = Clamped(ReadJsonInt64(request, "limit"), query.limit, 1, kMaxLimit);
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
