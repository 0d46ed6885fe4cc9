#include "statistics/traffic_stats_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "common/app_identity_helpers.h"
#include "common/fnv1a.h"
#include "common/json_text.h"
#include "common/text_conversion.h"
#include "statistics/saturating_sum.h"
#include "statistics/traffic_app_selection.h"

namespace quill {
namespace {

constexpr char kUnknownIcon[] = "default:unknown";
constexpr char kPendingStatus[] = "pending";

bool CountsInReport(const AppStatsRow& row, std::optional<std::int32_t> zone, const StatsPeriod& period) {
  return (!zone || row.zone == *zone) && row.bucketStart >= period.start && row.bucketStart < period.endExclusive &&
         (row.inboundBytes != 0 || row.outboundBytes != 0);
}

AppTrafficUsage PendingUsage(std::int64_t appIdentityId, const AppLabelMap& labels) {
  AppTrafficUsage usage;
  usage.appIdentityId = appIdentityId;
  if (const auto label = labels.find(appIdentityId); label != labels.end()) usage.label = label->second;
  usage.app.appIdentityId = appIdentityId;
  usage.app.memberCount = 1;
  usage.app.metadataStatus = kPendingStatus;
  return usage;
}

void AddPendingRows(TrafficStatsSources& sources, std::optional<std::int32_t> zone, const StatsPeriod& period,
                    const AppLabelMap& labels) {
  std::unordered_map<std::int64_t, std::size_t, Fnv1aIdHash> indexById;
  for (std::size_t i = 0; i < sources.apps.size(); ++i) indexById.emplace(sources.apps[i].appIdentityId, i);
  for (const AppStatsRow& row : sources.pending) {
    if (!CountsInReport(row, zone, period)) continue;
    sources.totals.inboundBytes = SaturatingAdd(sources.totals.inboundBytes, row.inboundBytes);
    sources.totals.outboundBytes = SaturatingAdd(sources.totals.outboundBytes, row.outboundBytes);
    AddToTrafficBuckets(sources.buckets, period, row.bucketStart, row.inboundBytes, row.outboundBytes);
    const auto [found, added] = indexById.emplace(row.appIdentityId, sources.apps.size());
    if (added) sources.apps.push_back(PendingUsage(row.appIdentityId, labels));
    AppTrafficUsage& usage = sources.apps[found->second];
    usage.receivedBytes = SaturatingAdd(usage.receivedBytes, row.inboundBytes);
    usage.sentBytes = SaturatingAdd(usage.sentBytes, row.outboundBytes);
  }
}

void ApplyMembers(std::vector<AppTrafficUsage>& apps, const AppMemberMap& members) {
  for (AppTrafficUsage& usage : apps) {
    if (usage.appIdentityId <= 0) continue;
    const auto member = members.find(usage.appIdentityId);
    if (member == members.end()) continue;
    usage.app = member->second;
    if (usage.label.empty()) usage.label = member->second.path;
  }
}

std::string NameOf(const AppTrafficUsage& usage) {
  const AppMetadataRecord& app = usage.app;
  if (!app.displayName.empty()) return app.displayName;
  if (!app.productName.empty()) return app.productName;
  if (!app.description.empty()) return app.description;
  return DisplayNameFromPath(usage.label);
}

void AppendBucketJson(std::string& out, const TrafficBucket& bucket) {
  fmt::format_to(std::back_inserter(out), "{{\"start\":{},\"receivedBytes\":{},\"sentBytes\":{}}}", bucket.start,
                 bucket.receivedBytes, bucket.sentBytes);
}

void AppendAppJson(std::string& out, const AppTrafficUsage& usage) {
  const AppMetadataRecord& app = usage.app;
  fmt::format_to(std::back_inserter(out),
                 "{{\"appId\":{},\"appIdentityId\":{},\"canonicalAppId\":{},\"identityKind\":\"{}\","
                 "\"identityKey\":\"{}\",\"memberCount\":{},\"name\":\"{}\",\"path\":\"{}\",\"displayName\":\"{}\","
                 "\"companyName\":\"{}\",\"productName\":\"{}\",\"description\":\"{}\",\"iconToken\":\"{}\","
                 "\"metadataStatus\":\"{}\",\"metadataRevision\":{},\"iconRevision\":{},\"receivedBytes\":{},"
                 "\"sentBytes\":{}}}",
                 usage.appIdentityId, usage.appIdentityId, app.appId, EscapeJsonString(app.identityKind),
                 EscapeJsonString(app.identityKey), app.memberCount, EscapeJsonString(NameOf(usage)),
                 EscapeJsonString(WideToUtf8(usage.label)), EscapeJsonString(app.displayName),
                 EscapeJsonString(app.companyName), EscapeJsonString(app.productName),
                 EscapeJsonString(app.description),
                 EscapeJsonString(app.iconToken.empty() ? kUnknownIcon : app.iconToken),
                 EscapeJsonString(app.metadataStatus.empty() ? kPendingStatus : app.metadataStatus),
                 app.metadataRevision, app.iconRevision, usage.receivedBytes, usage.sentBytes);
}

template <typename Element, typename Append>
std::string JoinJson(const std::vector<Element>& elements, Append append) {
  std::string out;
  for (const Element& element : elements) {
    if (!out.empty()) out += ',';
    append(out, element);
  }
  return out;
}

}  // namespace

std::string TrafficStatsToJson(std::optional<std::int32_t> zone, const StatsPeriod& period, std::string_view appMode,
                               std::int64_t appLimit, TrafficStatsSources sources, const AppLabelMap& labels,
                               const AppMemberMap& members) {
  AddPendingRows(sources, zone, period, labels);
  ApplyMembers(sources.apps, members);
  const std::size_t appCount = sources.apps.size();
  std::sort(sources.buckets.begin(), sources.buckets.end(),
            [](const TrafficBucket& a, const TrafficBucket& b) { return a.start < b.start; });
  const std::vector<AppTrafficUsage> reported = SelectReportedApps(std::move(sources.apps), appMode, appLimit);
  return fmt::format("{{\"receivedBytes\":{},\"sentBytes\":{},\"appCount\":{},\"buckets\":[{}],\"apps\":[{}]}}",
                     sources.totals.inboundBytes, sources.totals.outboundBytes, appCount,
                     JoinJson(sources.buckets, AppendBucketJson), JoinJson(reported, AppendAppJson));
}

}  // namespace quill
