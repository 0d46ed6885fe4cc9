#include "firewall/wfp_filter_catalog.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "common/service_log.h"
#include "firewall/wfp_filter_enumeration.h"
#include "platform/clock.h"
#include "platform/guid_text.h"
#include "platform/status.h"

namespace quill {
namespace {

using platform::ClockSource;

constexpr std::size_t kDescriptionsPerPass = 128;
constexpr std::size_t kSnapshotsPerSave = 128;
constexpr EnumerationTexts kSeedTexts{u"Cannot enumerate filters for the filter catalog",
                                      u"Cannot read filters for the filter catalog"};
constexpr std::uint32_t kWorkerWakeMs = 1000;
constexpr std::uint32_t kFailedPassPauseMs = 1000;

std::uint64_t Now() { return static_cast<std::uint64_t>(ClockSource::Current().SystemTimeAsFileTime()); }

bool IsSeededAction(std::uint32_t type) {
  return type == platform::FWP_ACTION_BLOCK || (type & platform::FWP_ACTION_FLAG_CALLOUT) != 0;
}

// Closes a session of its own when it goes.
class TemporarySession {
 public:
  TemporarySession(platform::FilteringEngineApi& engine, platform::WfpHandle handle)
      : engine_(engine), handle_(handle) {}
  ~TemporarySession() { engine_.CloseSession(handle_); }
  TemporarySession(const TemporarySession&) = delete;
  TemporarySession& operator=(const TemporarySession&) = delete;

 private:
  platform::FilteringEngineApi& engine_;
  const platform::WfpHandle handle_;
};

}  // namespace

// The worker's allowance of engine descriptions, refilled once a second on
// the steady clock. A rate of 0 allows every pass its full size.
class WfpFilterCatalog::DescriptionBudget {
 public:
  explicit DescriptionBudget(std::uint32_t perSecond)
      : perSecond_(perSecond), remaining_(perSecond), lastRefill_(ClockSource::Current().SteadyNow()) {}

  void RefillWhenDue() {
    const auto now = ClockSource::Current().SteadyNow();
    if (perSecond_ == 0 || now - lastRefill_ < std::chrono::seconds(1)) return;
    remaining_ = perSecond_;
    lastRefill_ = now;
  }
  std::size_t Allowance(std::size_t passLimit) const {
    return perSecond_ == 0 ? passLimit : std::min<std::size_t>(remaining_, passLimit);
  }
  void Spend(std::size_t count) {
    remaining_ -= static_cast<std::uint32_t>(std::min<std::size_t>(count, remaining_));
  }
  bool Exhausted() const { return perSecond_ != 0 && remaining_ == 0; }
  std::uint32_t MillisecondsToRefill() const {
    const auto left = lastRefill_ + std::chrono::seconds(1) - ClockSource::Current().SteadyNow();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, 1000));
  }

 private:
  const std::uint32_t perSecond_;
  std::uint32_t remaining_;
  std::chrono::steady_clock::time_point lastRefill_;
};

WfpFilterCatalog::WfpFilterCatalog(platform::FilteringEngineApi& engine, WfpFilterCatalogOptions options)
    : engine_(engine), options_(options), describer_(engine) {}

WfpFilterCatalog::~WfpFilterCatalog() { Stop(); }

void WfpFilterCatalog::Start(std::uint32_t epoch, SaveCallback save) {
  {
    std::lock_guard lock(mutex_);
    entries_.Start(epoch, Now());
  }
  save_ = std::move(save);
  CreateEvents();
  OpenSession();
  Subscribe();
  try {
    worker_ = platform::Thread([this] { WorkerMain(); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      entries_.MarkUnavailable();
    }
    Stop();
    throw;
  }
}

void WfpFilterCatalog::CreateEvents() {
  try {
    auto wake = std::make_unique<platform::Event>(platform::EventReset::Auto);
    auto stop = std::make_unique<platform::Event>(platform::EventReset::Manual);
    std::lock_guard lock(mutex_);
    wakeEvent_ = std::move(wake);
    stopEvent_ = std::move(stop);
  } catch (const std::exception&) {
    FailStart("Cannot create filter catalog events");
  }
}

void WfpFilterCatalog::OpenSession() {
  if (engine_.OpenSession(platform::WfpSessionOptions{}, session_) != platform::S_OK) {
    session_ = 0;
    FailStart("Cannot open filter catalog WFP session");
  }
}

void WfpFilterCatalog::Subscribe() {
  const std::uint32_t flags =
      platform::FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_ADD | platform::FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_DELETE;
  auto callback = [this](const platform::WfpFilterChange& change) { OnFilterChange(change); };
  if (engine_.SubscribeFilterChanges(session_, nullptr, flags, callback, subscription_) != platform::S_OK) {
    subscription_ = 0;
    FailStart("Cannot subscribe to WFP filter changes");
  }
}

void WfpFilterCatalog::FailStart(const char* text) {
  {
    std::lock_guard lock(mutex_);
    entries_.MarkUnavailable();
  }
  Stop();
  throw std::runtime_error(text);
}

void WfpFilterCatalog::Stop() {
  if (subscription_ != 0) {
    engine_.UnsubscribeFilterChanges(session_, subscription_);
    subscription_ = 0;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopEvent_) stopEvent_->Set();
  }
  if (worker_.Joinable()) worker_.JoinFor(platform::INFINITE);
  if (session_ != 0) {
    engine_.CloseSession(session_);
    session_ = 0;
  }
  std::lock_guard lock(mutex_);
  wakeEvent_.reset();
  stopEvent_.reset();
  save_ = nullptr;
}

bool WfpFilterCatalog::IsStarted() const {
  std::lock_guard lock(mutex_);
  return wakeEvent_ != nullptr;
}

void WfpFilterCatalog::OnFilterChange(const platform::WfpFilterChange& change) {
  try {
    const std::uint64_t now = Now();
    const std::string key = platform::GuidToText(change.filterKey);
    if (change.changeType == platform::FwpmChangeType::Delete) {
      OnFilterDeleted(change.filterId, key, now);
    } else {
      OnFilterAdded(change.filterId, key, now);
    }
    Wake();
  } catch (...) {
    failures_.fetch_add(1);
  }
}

void WfpFilterCatalog::OnFilterAdded(std::uint64_t filterId, const std::string& filterKey, std::uint64_t now) {
  std::lock_guard lock(mutex_);
  entries_.OnFilterAdded(filterId, filterKey, now);
}

void WfpFilterCatalog::OnFilterDeleted(std::uint64_t filterId, const std::string& filterKey, std::uint64_t now) {
  std::lock_guard lock(mutex_);
  entries_.OnFilterDeleted(filterId, filterKey, now);
}

void WfpFilterCatalog::Wake() {
  std::lock_guard lock(mutex_);
  if (wakeEvent_) wakeEvent_->Set();
}

void WfpFilterCatalog::RecordDiscardFilters(DiscardTelemetryBatch& batch) {
  if (!IsStarted()) return;
  batch.filterSnapshotIds.resize(batch.records.size());
  const std::uint64_t now = Now();
  for (std::size_t i = 0; i < batch.records.size(); ++i) {
    const QUILL_DISCARD_RECORD& record = batch.records[i];
    std::lock_guard lock(mutex_);
    batch.filterSnapshotIds[i] = entries_.RecordDiscard(record.filterId, record.eventTime, now);
  }
  Wake();
}

FilterSnapshot WfpFilterCatalog::LookupFilter(std::uint64_t filterId, std::uint64_t expectedSnapshotId) const {
  std::lock_guard lock(mutex_);
  return entries_.Lookup(filterId, expectedSnapshotId);
}

FilterSnapshot WfpFilterCatalog::ResolveFilter(std::uint64_t filterId, const FilterSnapshot* recorded) {
  FilterSnapshot result;
  result.filterId = filterId;
  if (filterId == 0) return result;
  // A session of its own, so that a request handler never shares the worker's.
  platform::WfpHandle handle = 0;
  const platform::HRESULT opened = engine_.OpenSession(platform::WfpSessionOptions{}, handle);
  if (opened != platform::S_OK) {
    result.status = "unavailable";
    result.errorCode = static_cast<std::uint32_t>(opened);
    return result;
  }
  TemporarySession session(engine_, handle);
  result = describer_.Describe(handle, filterId, CacheUse::No);
  if (recorded != nullptr && result.resolved && !recorded->filterKey.empty() &&
      recorded->filterKey != result.filterKey) {
    result = FilterSnapshot{};
    result.filterId = filterId;
    result.status = "notFound";
  }
  if (recorded != nullptr && result.status == "notFound") OnFilterDeleted(filterId, recorded->filterKey, Now());
  return result;
}

WfpFilterCatalog::Statistics WfpFilterCatalog::GetStatistics() const {
  Statistics statistics;
  {
    std::lock_guard lock(mutex_);
    statistics.entries = entries_.EntryCount();
    statistics.lostCount = entries_.LostCount();
  }
  statistics.failures = failures_.load();
  statistics.lookups = describer_.Lookups();
  return statistics;
}

// The worker reads wakeEvent_, stopEvent_, session_ and save_ without the
// lock: Start sets them before it starts, Stop clears them after it ended.
void WfpFilterCatalog::WorkerMain() {
  const std::uint64_t lossAtStart = Loss();
  try {
    SeedFromEngine();
  } catch (...) {
    failures_.fetch_add(1);
    ServiceLog::Warn("Filter attribution enumeration unavailable");
  }
  DescriptionBudget budget(options_.descriptionsPerSecond);
  bool passFailing = false;
  bool lossReported = false;
  const platform::Event* const events[] = {stopEvent_.get(), wakeEvent_.get()};
  while (platform::WaitForEvents(events, platform::WaitFor::Any, kWorkerWakeMs) != platform::WAIT_OBJECT_0) {
    passFailing = !RunPass(budget, passFailing);
    if (const std::uint64_t loss = Loss(); !lossReported && loss != lossAtStart) {
      ServiceLog::Warn("Filter attribution coverage incomplete; metadataLoss={}", loss);
      lossReported = true;
    }
    if (HasPendingWork()) {
      if (budget.Exhausted()) platform::WaitForEvent(*stopEvent_, budget.MillisecondsToRefill());
      wakeEvent_->Set();  // the next pass starts at once
    }
  }
  SaveAllAtStop();
}

bool WfpFilterCatalog::RunPass(DescriptionBudget& budget, bool afterFailure) {
  budget.RefillWhenDue();
  std::vector<ResolutionItem> items;
  try {
    {
      std::lock_guard lock(mutex_);
      items = entries_.DrainQueue(budget.Allowance(kDescriptionsPerPass));
    }
    budget.Spend(items.size());
    DescribeQueued(items);
    SaveDirty();
    return true;
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      entries_.RetainFailedItems(items, Now());
    }
    if (!afterFailure) ServiceLog::Warn("Filter attribution update unavailable, retaining pending metadata");
    failures_.fetch_add(1);
    platform::WaitForEvent(*stopEvent_, kFailedPassPauseMs);
    return false;
  }
}

void WfpFilterCatalog::SeedFromEngine() {
  FilterEnumeration enumeration(engine_, session_, nullptr, kSeedTexts);
  std::vector<platform::WfpFilter> batch;
  do {
    enumeration.Next(batch);
    for (const platform::WfpFilter& filter : batch) {
      if (!IsSeededAction(filter.action.type)) continue;
      const FilterSnapshot snapshot = describer_.Build(session_, filter, CacheUse::Yes);
      const std::uint64_t now = Now();
      std::lock_guard lock(mutex_);
      entries_.StoreDescription(snapshot, now, 0);
    }
  } while (batch.size() >= kFilterEnumBatch && !stopEvent_->IsSet());
}

void WfpFilterCatalog::DescribeQueued(const std::vector<ResolutionItem>& items) {
  for (const ResolutionItem& item : items) {
    const std::uint64_t now = Now();
    const FilterSnapshot snapshot = DescribeWithCaches(item.filterId);
    std::lock_guard lock(mutex_);
    entries_.StoreDescription(snapshot, now, item.snapshotId);
  }
}

FilterSnapshot WfpFilterCatalog::DescribeWithCaches(std::uint64_t filterId) {
  FilterSnapshot snapshot = describer_.Describe(session_, filterId, CacheUse::Yes);
  // A broken session would fail every later description too.
  if (!snapshot.resolved && IsBrokenSessionAnswer(snapshot.errorCode)) {
    std::lock_guard lock(mutex_);
    entries_.MarkUnavailable();
  }
  return snapshot;
}

std::size_t WfpFilterCatalog::SaveDirty() {
  std::vector<FilterSnapshot> snapshots;
  {
    std::lock_guard lock(mutex_);
    snapshots = entries_.CollectDirty(kSnapshotsPerSave);
  }
  if (snapshots.empty()) return 0;
  save_(snapshots);
  std::lock_guard lock(mutex_);
  entries_.ForgetSaved(snapshots);
  return snapshots.size();
}

void WfpFilterCatalog::SaveAllAtStop() {
  try {
    while (SaveDirty() > 0) {
    }
  } catch (...) {
    ServiceLog::Warn("Filter attribution metadata could not be saved at shutdown");
  }
}

bool WfpFilterCatalog::HasPendingWork() const {
  std::lock_guard lock(mutex_);
  return entries_.QueueLength() > 0 || entries_.DirtyCount() > 0;
}

std::uint64_t WfpFilterCatalog::Loss() const {
  std::lock_guard lock(mutex_);
  return failures_.load() + entries_.LostCount();
}

}  // namespace quill
