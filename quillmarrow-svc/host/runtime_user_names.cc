// The user-name cache: account names of the user SIDs of the connection
// statistics, looked up at most once a day unless the user asks.
#include <algorithm>
#include <exception>

#include "common/account_names.h"
#include "common/service_log.h"
#include "common/text_conversion.h"
#include "database/db_text.h"
#include "host/service_runtime.h"

namespace quill {
namespace {

constexpr std::int64_t kLookupAgeLimitSeconds = 86'399;

std::vector<std::u16string> DistinctNonEmpty(std::vector<std::u16string> sids) {
  std::erase_if(sids, [](const std::u16string& sid) { return sid.empty(); });
  std::sort(sids.begin(), sids.end());
  sids.erase(std::unique(sids.begin(), sids.end()), sids.end());
  return sids;
}

// The new values stay in memory whatever the database does.
void PersistUserNames(AppDb& database, const std::vector<UserNameRecord>& updates) noexcept {
  if (updates.empty()) return;
  try {
    database.UpsertUserNames(updates);
  } catch (const std::exception& error) {
    ServiceLog::Warn("Failed to persist user name cache updates: {}", error.what());
  } catch (...) {
    ServiceLog::Warn("Failed to persist user name cache updates");
  }
}

}  // namespace

ServiceRuntime::UserNameResolution ServiceRuntime::ResolveUserNames(const std::vector<std::u16string>& sids,
                                                                   bool force) {
  const std::int64_t now = UnixTimeNow();
  const std::vector<std::u16string> wanted = DistinctNonEmpty(sids);
  std::vector<std::u16string> due;
  {
    std::lock_guard lock(userNameMutex_);
    for (const std::u16string& sid : wanted) {
      const auto found = userNames_.find(sid);
      if (force || found == userNames_.end() || now - found->second.lastLookupTime > kLookupAgeLimitSeconds) {
        due.push_back(sid);
      }
    }
  }

  UserNameResolution result;
  std::vector<UserNameRecord> updates;
  for (const std::u16string& sid : due) {
    // Account lookups may wait on a domain controller: no lock meanwhile.
    const std::u16string name = LookupAccountNameForSid(sid);
    std::lock_guard lock(userNameMutex_);
    CachedUserName& entry = userNames_[sid];
    const std::u16string oldName = entry.name;
    if (!name.empty()) entry.name = name;
    entry.lastLookupTime = now;
    if (entry.name != oldName) {
      entry.updatedTime = now;
      ++result.changed;
    } else if (entry.updatedTime == 0) {
      entry.updatedTime = now;
    }
    updates.push_back({sid, entry.name, entry.lastLookupTime, entry.updatedTime});
  }
  PersistUserNames(database_, updates);

  // Read back from the cache, so that a concurrent call's newer names count.
  {
    std::lock_guard lock(userNameMutex_);
    for (const std::u16string& sid : wanted) {
      const auto found = userNames_.find(sid);
      if (found != userNames_.end() && !found->second.name.empty()) {
        result.names.emplace(sid, WideToUtf8(found->second.name));
      }
    }
  }
  result.total = static_cast<std::uint32_t>(wanted.size());
  result.resolved = static_cast<std::uint32_t>(result.names.size());
  result.unresolved = result.total - result.resolved;
  return result;
}

}  // namespace quill
