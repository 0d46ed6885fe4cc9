#include "appinfo/app_metadata_resolver.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "appinfo/app_resolution.h"
#include "appinfo/com_apartment.h"
#include "appinfo/icon_cache.h"
#include "common/service_log.h"
#include "database/app_db.h"
#include "database/db_text.h"
#include "platform/error.h"
#include "platform/process_exit.h"

namespace quill {
namespace {

constexpr std::int32_t kStaleLimit = 100;
constexpr std::int32_t kFullLimit = 5000;
constexpr std::int64_t kStaleAgeSeconds = 604'800;
constexpr std::int64_t kEverythingStaleSeconds = 86'400;
constexpr std::string_view kPackageRulesPrefix = "package-context-v1:";
constexpr std::string_view kRulesMarker = "v2:";

AppMetadataWorkItem WorkItemOf(const AppMetadataRecord& record) {
  AppMetadataWorkItem item;
  item.appId = record.appId;
  item.sid = record.sid;
  item.path = record.path;
  item.sidType = record.sidType;
  item.iconToken = record.iconToken;
  item.sourceFingerprint = record.sourceFingerprint;
  item.signatureStatus = record.signatureStatus;
  item.signatureSigner = record.signatureSigner;
  item.signatureMessage = record.signatureMessage;
  item.metadataUpdatedTime = record.metadataUpdatedTime;
  item.metadataRevision = record.metadataRevision;
  item.iconRevision = record.iconRevision;
  item.signatureCheckedTime = record.signatureCheckedTime;
  return item;
}

}  // namespace

AppMetadataResolver::AppMetadataResolver(AppDb& database) : AppMetadataResolver(database, Timing{}) {}

AppMetadataResolver::AppMetadataResolver(AppDb& database, Timing timing) : database_(database), timing_(timing) {}

AppMetadataResolver::~AppMetadataResolver() {
  try {
    Stop();
  } catch (...) {
  }
  if (worker_.Joinable()) platform::EndProcess(3);
}

void AppMetadataResolver::SetChangedCallback(ChangedCallback callback) {
  std::lock_guard lock(callbackLock_);
  changedCallback_ = std::move(callback);
}

void AppMetadataResolver::Start() {
  {
    std::lock_guard lock(eventLock_);
    if (wakeEvent_) return;
    stopRequested_ = false;
    stopEvent_.Reset();
    wakeEvent_.emplace(platform::EventReset::Auto);
  }
  worker_ = platform::Thread([this] { WorkerLoop(); });
  Wake();
}

void AppMetadataResolver::QueueAppIds(const std::vector<std::int64_t>& ids) {
  {
    std::lock_guard lock(queueLock_);
    for (std::int64_t id : ids) {
      if (id > 0) pendingIds_.insert(id);
    }
  }
  Wake();
}

void AppMetadataResolver::Wake() {
  std::lock_guard lock(eventLock_);
  if (wakeEvent_) wakeEvent_->Set();
}

void AppMetadataResolver::Stop() {
  stopRequested_ = true;
  stopEvent_.Set();
  Wake();
  if (worker_.Joinable()) {
    if (worker_.IsCurrentThread()) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    worker_.JoinFor(platform::INFINITE);
  }
  std::lock_guard lock(eventLock_);
  wakeEvent_.reset();
}

void AppMetadataResolver::WorkerLoop() {
  ScopedComApartment com;
  platform::Event wake = [this] {
    std::lock_guard lock(eventLock_);
    return wakeEvent_->Duplicate();
  }();
  while (!stopRequested_) {
    const std::uint32_t waited = platform::WaitForEvent(wake, timing_.idleWaitMs);
    if (stopRequested_) break;
    // A burst of new applications settles into one round.
    if (waited == platform::WAIT_OBJECT_0 && platform::WaitForEvent(stopEvent_, timing_.settleMs) == platform::WAIT_OBJECT_0) {
      break;
    }
    try {
      RunRound();
    } catch (const platform::HresultError& error) {
      ServiceLog::Warn("App metadata refresh failed; hresult=0x{:08X}", static_cast<std::uint32_t>(error.code()));
    } catch (const std::exception& error) {
      ServiceLog::Warn("App metadata refresh failed: {}", error.what());
    }
  }
}

void AppMetadataResolver::RunRound() {
  std::vector<std::int64_t> queued;
  {
    std::lock_guard lock(queueLock_);
    queued.assign(pendingIds_.begin(), pendingIds_.end());
    pendingIds_.clear();
  }
  std::vector<std::int64_t> changed;
  for (std::int64_t id : queued) {
    if (RefreshApp(id, false)) changed.push_back(id);
  }
  const std::vector<std::int64_t> stale = RefreshMetadata(true);
  changed.insert(changed.end(), stale.begin(), stale.end());
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  if (changed.empty()) return;
  ServiceLog::Debug("Resolved app metadata batch; changedAppCount={}", changed.size());
  ChangedCallback callback;
  {
    std::lock_guard lock(callbackLock_);
    callback = changedCallback_;
  }
  if (callback) callback(changed);
}

std::vector<AppMetadataRecord> AppMetadataResolver::ResolveBatch(const std::vector<AppMetadataWorkItem>& items,
                                                                 bool catalogLoaded) {
  std::vector<AppMetadataRecord> records;
  records.reserve(items.size());
  for (const AppMetadataWorkItem& item : items) {
    AppMetadataRecord record = ResolveApp(item, false);
    if (catalogLoaded) catalog_.Apply(record);
    records.push_back(std::move(record));
  }
  return records;
}

void AppMetadataResolver::RemoveSupersededIcons(const std::vector<AppMetadataWorkItem>& items,
                                                const std::vector<AppMetadataRecord>& records) {
  // Only once the new tokens are committed: until then the old ones are
  // what the stored rows name.
  for (std::size_t i = 0; i < items.size() && i < records.size(); ++i) {
    if (items[i].iconToken != records[i].iconToken && items[i].iconToken.starts_with("app:")) {
      RemoveIconFiles(items[i].iconToken);
    }
  }
}

std::vector<std::int64_t> AppMetadataResolver::RefreshMetadata(bool staleOnly) {
  std::lock_guard lock(resolveLock_);
  const bool catalogLoaded = catalog_.Refresh();
  ScopedComApartment com;
  const std::int64_t now = UnixTimeNow();
  const std::vector<AppMetadataWorkItem> items = database_.GetAppsNeedingMetadata(
      staleOnly ? kStaleLimit : kFullLimit, staleOnly ? now - kStaleAgeSeconds : now + kEverythingStaleSeconds,
      kPackageRulesPrefix, kRulesMarker);
  std::vector<std::int64_t> changed;
  const std::vector<AppMetadataRecord> records = ResolveBatch(items, catalogLoaded);
  for (const AppMetadataRecord& record : records) changed.push_back(record.appId);
  if (!records.empty()) {
    database_.UpsertAppMetadata(records);
    RemoveSupersededIcons(items, records);
  }
  if (catalogLoaded && catalog_.Generation() != appliedCatalogGeneration_) {
    const std::vector<std::int64_t> renamed =
        database_.RefreshServiceMetadata([this](AppMetadataRecord& record) { catalog_.Apply(record); });
    changed.insert(changed.end(), renamed.begin(), renamed.end());
    appliedCatalogGeneration_ = catalog_.Generation();
  }
  return changed;
}

std::optional<AppMetadataRecord> AppMetadataResolver::RefreshApp(std::int64_t appId, bool checkSignature) {
  std::lock_guard lock(resolveLock_);
  if (appId <= 0) return std::nullopt;
  ScopedComApartment com;
  const std::vector<AppMetadataRecord> stored = database_.GetAppMetadataByIds({appId});
  if (stored.empty()) return std::nullopt;
  const AppMetadataWorkItem item = WorkItemOf(stored.front());
  AppMetadataRecord record = ResolveApp(item, checkSignature);
  if (catalog_.Refresh()) catalog_.Apply(record);
  database_.UpsertAppMetadata({record});
  RemoveSupersededIcons({item}, {record});
  std::vector<AppMetadataRecord> reread = database_.GetAppMetadataByIds({appId});
  if (reread.empty()) return record;
  return std::move(reread.front());
}

}  // namespace quill
