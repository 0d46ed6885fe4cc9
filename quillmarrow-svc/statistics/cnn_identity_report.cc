#include "statistics/cnn_identity_report.h"

#include <utility>

namespace quill {
namespace {

CnnIdentityReportRow RowOf(const CnnIdentityGroupKey& key, const CnnIdentityGroupTotals& totals) {
  return CnnIdentityReportRow{key.appIdentityId, key.userSid,        key.direction,     key.zone,
                              key.kind,          key.family,         key.protocol,      key.localAddress,
                              key.remoteAddress, key.servicePort,    totals.inboundBytes, totals.outboundBytes,
                              totals.ConnectionCount()};
}

}  // namespace

bool CnnIdentityReport::Covers(std::optional<std::int32_t> wantedZone, std::int64_t start, std::int64_t end,
                               const std::string& key) const {
  return hasZone == wantedZone.has_value() && (!wantedZone || zone == *wantedZone) && periodStart == start &&
         periodEndExclusive == end && filterKey == key;
}

CnnIdentityReport BuildCnnIdentityReportRows(CnnIdentityAccumulator& accumulator, std::optional<std::int32_t> zone,
                                             std::int64_t periodStart, std::int64_t periodEndExclusive,
                                             const CnnIdentityReportCounters& counters, AppIdentityMembers& members,
                                             AccountNamesBySid& userNames, AddressNames& addressNames) {
  CnnIdentityReport report;
  report.hasZone = zone.has_value();
  report.zone = zone.value_or(0);
  report.periodStart = periodStart;
  report.periodEndExclusive = periodEndExclusive;
  report.filterKey = accumulator.Filter().ToKey();
  report.counters = counters;
  const CnnIdentityGroups groups = accumulator.TakeGroups();
  report.rows.reserve(groups.size());
  for (const auto& [key, totals] : groups) report.rows.push_back(RowOf(key, totals));
  report.members = std::exchange(members, {});
  report.userNames = std::exchange(userNames, {});
  report.addressNames = std::exchange(addressNames, {});
  return report;
}

}  // namespace quill
