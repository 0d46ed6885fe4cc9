#include "requests/apps_policy_requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "common/request_json.h"
#include "common/service_log.h"
#include "database/app_db.h"
#include "firewall/firewall_policy_view.h"
#include "host/runtime_filter_install.h"
#include "host/service_runtime.h"
#include "host/temporary_grants.h"
#include "platform/clock.h"
#include "requests/apps_record_json.h"
#include "requests/apps_requests.h"

namespace quill {
namespace {

constexpr std::int64_t kDefaultListLimit = 500;
constexpr std::int64_t kMaxListLimit = 5000;

// The stored decisions and the grants, taken once per request.
class PolicyViews {
 public:
  explicit PolicyViews(FirewallControl& control)
      : grants_(SnapshotTemporaryGrants(control.firewall)), now_(platform::ClockSource::Current().TickCount()) {
    for (const AppIdentityFirewallPolicy& policy : control.runtime.Database().GetAppIdentityFirewallPolicies()) {
      policies_[policy.appIdentityId] = policy;
    }
  }
  FirewallPolicyView For(const AppMetadataRecord& record) const {
    return ResolveFirewallPolicyView(record, policies_, grants_, now_);
  }

 private:
  std::unordered_map<std::int64_t, AppIdentityFirewallPolicy> policies_;
  std::unordered_map<std::int64_t, TemporaryGrant> grants_;
  std::uint64_t now_;
};

std::string AppsReply(FirewallControl& control, const std::vector<AppMetadataRecord>& records) {
  const PolicyViews views(control);
  std::string out = R"({"apps":[)";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    out += AppRecordToJson(records[i], views.For(records[i]));
  }
  return out + "]}";
}

std::int64_t RequiredAppId(std::string_view json) {
  const std::optional<std::int64_t> id = ReadJsonInt64(json, "appId");
  if (!id || *id <= 0) throw std::invalid_argument("App id is required.");
  return *id;
}

std::string DetailReply(FirewallControl& control, const AppMetadataRecord& record) {
  const std::vector<AppMetadataRecord> members = control.runtime.Database().GetAppIdentityMembers(record.appIdentityId);
  const PolicyViews views(control);
  return AppRecordToJson(record, views.For(record), members);
}

// Every maximal run of digits anywhere in the text, in text order.
std::vector<std::int64_t> AllNumbers(std::string_view text) {
  std::vector<std::int64_t> ids;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] < '0' || text[at] > '9') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::int64_t id = 0;
    if (std::from_chars(text.data() + at, text.data() + end, id).ec == std::errc()) ids.push_back(id);
    at = end;
  }
  return ids;
}

struct Skip {
  std::int64_t appId;
  std::int64_t appIdentityId;
  std::string_view reason;
};

}  // namespace

std::string HandleAppsList(FirewallControl& control, std::string_view json) {
  const std::int64_t limit = std::clamp<std::int64_t>(ReadJsonInt64(json, "limit").value_or(kDefaultListLimit), 1, kMaxListLimit);
  return AppsReply(control, control.runtime.Database().GetAllAppMetadata(static_cast<std::int32_t>(limit)));
}

std::string HandleAppsGetMany(FirewallControl& control, std::string_view json) {
  const std::vector<std::int64_t> ids = AllNumbers(json);
  if (ids.empty()) return R"({"apps":[]})";
  return AppsReply(control, control.runtime.Database().GetAppMetadataByIds(ids));
}

std::string HandleAppsGetDetail(FirewallControl& control, std::string_view json) {
  const std::int64_t appId = RequiredAppId(json);
  const std::vector<AppMetadataRecord> rows = control.runtime.Database().GetAppMetadataByIds({appId});
  if (rows.empty()) throw std::invalid_argument("App was not found.");
  return DetailReply(control, rows.front());
}

std::string HandleAppsRefreshOne(FirewallControl& control, std::string_view json) {
  const std::int64_t appId = RequiredAppId(json);
  const bool includeSignature = ReadJsonBool(json, "includeSignature").value_or(true);
  const std::optional<AppMetadataRecord> refreshed = control.runtime.RefreshAppMetadata(appId, includeSignature);
  if (!refreshed) throw std::invalid_argument("App was not found.");
  control.runtime.ReconcilePromotedApps({appId});
  return DetailReply(control, *refreshed);
}

std::string HandleAppsRemoveDeleted(FirewallControl& control, std::string_view json) {
  ServiceRuntime& runtime = control.runtime;
  AppDb& database = runtime.Database();
  std::vector<std::int64_t> ids = ReadJsonInt64Array(json, "appIds");
  std::erase_if(ids, [](std::int64_t id) { return id <= 0; });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) throw std::invalid_argument("At least one app id is required.");

  std::vector<Skip> skipped;
  std::set<std::int64_t> skippedIds;
  auto skip = [&](std::int64_t appId, std::int64_t identity, std::string_view reason) {
    skipped.push_back({appId, identity, reason});
    skippedIds.insert(appId);
  };
  std::map<std::int64_t, std::vector<std::int64_t>> requestedByIdentity;
  auto load = [&] {
    std::map<std::int64_t, AppMetadataRecord> byId;
    for (AppMetadataRecord& record : database.GetAppMetadataByIds(ids)) byId.emplace(record.appId, std::move(record));
    requestedByIdentity.clear();
    for (std::int64_t id : ids) {
      const auto found = byId.find(id);
      if (found == byId.end()) {
        if (!skippedIds.contains(id)) skip(id, 0, "notFound");
      } else if (found->second.appIdentityId > 0) {
        requestedByIdentity[found->second.appIdentityId].push_back(id);
      }
    }
  };
  load();
  for (const auto& [identity, requested] : requestedByIdentity) {
    for (const AppMetadataRecord& member : database.GetAppIdentityMembers(identity)) {
      runtime.RefreshAppMetadata(member.appId, false);
    }
  }
  load();

  std::vector<std::int64_t> candidates;
  std::map<std::int64_t, std::vector<AppMetadataRecord>> membersByIdentity;
  std::map<std::int64_t, std::int64_t> identityOf;
  for (const auto& [identity, requested] : requestedByIdentity) {
    std::vector<AppMetadataRecord> members = database.GetAppIdentityMembers(identity);
    if (members.empty()) {
      for (std::int64_t id : requested) skip(id, identity, "notFound");
      continue;
    }
    for (const AppMetadataRecord& member : members) {
      identityOf[member.appId] = identity;
      if (!member.executableExists && member.executableCheckedTime > 0) candidates.push_back(member.appId);
    }
    for (std::int64_t id : requested) {
      const auto member = std::find_if(members.begin(), members.end(), [id](const auto& m) { return m.appId == id; });
      if (member == members.end()) {
        skip(id, identity, "notFound");
      } else if (member->executableExists) {
        skip(id, identity, "notDeleted");
      } else if (member->executableCheckedTime <= 0) {
        skip(id, identity, "unknownExecutableState");
      }
    }
    membersByIdentity[identity] = std::move(members);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::lock_guard state(control.firewall.stateLock);
  const RemoveDeletedAppsResult result = database.RemoveDeletedApps(candidates);
  for (std::int64_t identity : result.removedAppIdentityIds) {
    control.firewall.grants.Remove(identity);
    control.firewall.exitWatch.erase(identity);
    control.firewall.restoreRetryIdentities.erase(identity);
    if (const auto members = membersByIdentity.find(identity); members != membersByIdentity.end()) {
      InstallRuntimeFilter(control.firewall, database, members->second, 0, 0, "removeDeletedApps");
    }
  }
  runtime.RemoveIdentityQuotaUsage(result.removedAppIdentityIds);
  const std::set<std::int64_t> removed(result.removedAppIds.begin(), result.removedAppIds.end());
  const std::set<std::int64_t> requested(ids.begin(), ids.end());
  for (std::int64_t candidate : candidates) {
    if (!removed.contains(candidate) && requested.contains(candidate)) skip(candidate, identityOf[candidate], "notDeleted");
  }
  if (!result.removedAppIdentityIds.empty() || !result.removedAppIds.empty()) {
    runtime.PublishStateChanged("apps", {"metadata", "list", "firewall"});
  }
  ServiceLog::Info("Removed deleted app identities; requestedApps={} removedIdentities={} removedApps={} skipped={}",
                   ids.size(), result.removedAppIdentityIds.size(), result.removedAppIds.size(), skipped.size());
  std::string skips;
  for (const Skip& entry : skipped) {
    if (!skips.empty()) skips += ',';
    skips += fmt::format(R"({{"appId":{},"appIdentityId":{},"reason":"{}"}})", entry.appId, entry.appIdentityId,
                         entry.reason);
  }
  return fmt::format(R"({{"removedAppIdentityIds":[{}],"removedAppIds":[{}],"skipped":[{}]}})",
                     JoinInt64List(result.removedAppIdentityIds), JoinInt64List(result.removedAppIds), skips);
}

}  // namespace quill
