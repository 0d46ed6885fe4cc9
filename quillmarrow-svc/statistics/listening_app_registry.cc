#include "statistics/listening_app_registry.h"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "common/app_identity_helpers.h"
#include "common/fnv1a.h"
#include "common/text_conversion.h"
#include "database/app_db.h"
#include "database/observed_app.h"
#include "platform/text.h"

namespace quill {
namespace {

// Listening programs have no driver application id.
constexpr std::uint32_t kNoDriverAppId = 0xFFFFFFFF;

bool NeedsIds(const ServiceContact& row) {
  return row.state == "listening" && row.appId < 1 && !row.appPath.empty();
}

}  // namespace

std::size_t ListeningAppRegistry::KeyHash::operator()(const std::u16string& key) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
  return static_cast<std::size_t>(Fnv1a64({bytes, key.size() * sizeof(char16_t)}));
}

std::vector<std::int64_t> ListeningAppRegistry::Register(std::vector<ServiceContact>& rows, AppDb& database) {
  const std::vector<Candidate> candidates = Candidates(rows);
  if (candidates.empty()) return {};
  std::vector<std::int64_t> registered = RegisterNew(rows, candidates, database);
  FillIds(rows, candidates, database);
  return registered;
}

std::vector<ListeningAppRegistry::Candidate> ListeningAppRegistry::Candidates(
    const std::vector<ServiceContact>& rows) const {
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ServiceContact& row = rows[i];
    if (!NeedsIds(row)) continue;
    const std::u16string path = Utf8ToWide(row.appPath);
    // The system's own sockets have no owner SID.
    const bool system = platform::EqualsOrdinalIgnoreCase(path, u"SYSTEM");
    if (row.ownerSid.empty() && !system) continue;
    candidates.push_back({i, LowerCaseJoinKey(row.ownerSid, path)});
  }
  return candidates;
}

bool ListeningAppRegistry::Knows(const std::u16string& key) const {
  std::lock_guard lock(mutex_);
  return appIds_.contains(key);
}

std::vector<std::int64_t> ListeningAppRegistry::RegisterNew(const std::vector<ServiceContact>& rows,
                                                           const std::vector<Candidate>& candidates,
                                                           AppDb& database) {
  std::vector<ObservedApp> apps;
  std::vector<const std::u16string*> keys;
  std::unordered_set<std::u16string, KeyHash> collected;
  for (const Candidate& candidate : candidates) {
    if (Knows(candidate.key) || !collected.insert(candidate.key).second) continue;
    ObservedApp app;
    app.driverAppId = kNoDriverAppId;
    app.path = Utf8ToWide(rows[candidate.row].appPath);
    app.sid = rows[candidate.row].ownerSid;
    apps.push_back(std::move(app));
    keys.push_back(&candidate.key);
  }
  if (apps.empty()) return {};
  database.UpsertApps(apps);
  std::vector<std::int64_t> registered;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < apps.size(); ++i) {
    if (apps[i].appId <= 0) continue;
    appIds_[*keys[i]] = apps[i].appId;
    registered.push_back(apps[i].appId);
  }
  return registered;
}

void ListeningAppRegistry::FillIds(std::vector<ServiceContact>& rows, const std::vector<Candidate>& candidates,
                                   AppDb& database) {
  std::vector<std::int64_t> appIds;
  {
    std::lock_guard lock(mutex_);
    for (const Candidate& candidate : candidates) {
      if (const auto found = appIds_.find(candidate.key); found != appIds_.end()) appIds.push_back(found->second);
    }
  }
  if (appIds.empty()) return;
  std::sort(appIds.begin(), appIds.end());
  appIds.erase(std::unique(appIds.begin(), appIds.end()), appIds.end());
  std::unordered_map<std::int64_t, std::int64_t> identityOf;
  for (const AppMetadataRecord& record : database.GetAppMetadataByIds(appIds)) {
    identityOf[record.appId] = record.appIdentityId;
  }
  std::lock_guard lock(mutex_);
  for (const Candidate& candidate : candidates) {
    const auto found = appIds_.find(candidate.key);
    if (found == appIds_.end()) continue;
    if (const auto identity = identityOf.find(found->second); identity != identityOf.end()) {
      rows[candidate.row].appId = found->second;
      rows[candidate.row].appIdentityId = identity->second;
    } else {
      // The application row is gone: the next call registers it again.
      appIds_.erase(found);
    }
  }
}

}  // namespace quill
