#include "platform/filtering_engine.h"

#include <algorithm>
#include <chrono>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/sync.h"
#include "platform/wfp_arbitration.h"
#include "platform/wfp_state_file.h"

namespace quill::platform {

namespace {

HRESULT Fault(std::string_view operation, std::u16string_view name = {}) {
  return static_cast<HRESULT>(InjectedFault(operation, name));
}

template <typename Map>
std::u16string NameOf(const Map& objects, const Guid& key) {
  auto it = objects.find(key);
  return it == objects.end() ? std::u16string() : it->second.record->displayData.name;
}

std::u16string FilterName(const WfpStore& store, std::uint64_t id) {
  auto it = store.filters.find(id);
  return it == store.filters.end() ? std::u16string() : it->second.record->displayData.name;
}

bool Selected(const WfpFilterEnumTemplate& t, const WfpFilter& f) {
  if (t.providerKey && f.providerKey != t.providerKey) return false;
  if (t.layerKey && !(*t.layerKey == f.layerKey)) return false;
  if ((f.flags & FWPM_FILTER_FLAG_DISABLED) != 0 && (t.flags & FWP_FILTER_ENUM_FLAG_INCLUDE_DISABLED) == 0)
    return false;
  if ((f.flags & FWPM_FILTER_FLAG_BOOTTIME) != 0 && (t.flags & FWP_FILTER_ENUM_FLAG_INCLUDE_BOOTTIME) == 0)
    return false;
  if ((f.action.type & t.actionMask) == 0) return false;
  if (t.calloutKey && ((f.action.type & FWP_ACTION_FLAG_CALLOUT) == 0 || !(f.action.calloutKey == *t.calloutKey)))
    return false;
  return true;
}

bool Selected(const WfpCalloutEnumTemplate& t, const WfpCallout& c) {
  if (t.providerKey && c.providerKey != t.providerKey) return false;
  if (t.layerKey && !(*t.layerKey == c.applicableLayer)) return false;
  return true;
}

template <typename T>
HRESULT NextBatch(std::map<WfpHandle, T>& enums, WfpHandle session, WfpHandle handle, std::uint32_t count,
                  auto& out) {
  auto it = enums.find(handle);
  if (it == enums.end() || it->second.session != session) return kEngineInvalidHandle;
  auto& e = it->second;
  out.clear();
  while (out.size() < count && e.next < e.items.size()) out.push_back(e.items[e.next++]);
  return S_OK;
}

}  // namespace

FilteringEngine::FilteringEngine(std::filesystem::path stateFolder)
    : stateFolder_(std::move(stateFolder)), store_(WfpStore::Empty()) {
  if (stateFolder_.empty()) return;
  if (Win32Error error = LoadWfpState(stateFolder_, store_); error != ERROR_SUCCESS)
    ThrowWin32(error, u"The filtering engine cannot read its saved state");
}

FilteringEngine::~FilteringEngine() {
  std::vector<WfpHandle> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, s] : sessions_) open.push_back(handle);
  }
  for (WfpHandle handle : open) CloseSession(handle);
  dispatcher_.WaitUntilDelivered();
}

const FilteringEngine::Session* FilteringEngine::FindSession(WfpHandle session) const {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : &it->second;
}

const WfpStore& FilteringEngine::ReadView(WfpHandle session) const {
  if (txnSession_ != 0 && txnSession_ != session && txnBackup_) return *txnBackup_;
  return store_;
}

HRESULT FilteringEngine::WaitToWrite(Lock& lock, WfpHandle session) {
  const Session* s = FindSession(session);
  if (s == nullptr) return kEngineInvalidHandle;
  auto free = [&] { return txnSession_ == 0 || txnSession_ == session; };
  if (s->options.txnWaitTimeoutMs == INFINITE) {
    txnEnded_.wait(lock, free);
  } else if (!txnEnded_.wait_for(lock, std::chrono::milliseconds(s->options.txnWaitTimeoutMs), free)) {
    return FWP_E_TIMEOUT;
  }
  return FindSession(session) == nullptr ? kEngineInvalidHandle : S_OK;
}

template <typename Change>
HRESULT FilteringEngine::Write(Lock& lock, WfpHandle session, Change change) {
  const Session* s = FindSession(session);
  if (s == nullptr) return kEngineInvalidHandle;
  if (txnSession_ == session) return change(store_, *s);
  if (HRESULT hr = WaitToWrite(lock, session); Failed(hr)) return hr;
  txnBackup_ = store_;
  HRESULT hr = change(store_, *FindSession(session));
  if (Failed(hr)) {
    AbortLocked();
    return hr;
  }
  return CommitLocked(lock);
}

HRESULT FilteringEngine::CommitLocked(Lock&) {
  if (store_.persistentChanged && !stateFolder_.empty()) {
    if (Win32Error error = SaveWfpState(stateFolder_, store_); error != ERROR_SUCCESS) {
      AbortLocked();
      return static_cast<HRESULT>(error);
    }
  }
  store_.filterIds.Commit();
  store_.calloutIds.Commit();
  NotifyDeletedFilters();
  std::vector<WfpStoredChange> changes = std::move(store_.changes);
  store_.changes.clear();
  store_.persistentChanged = false;
  txnBackup_.reset();
  txnSession_ = 0;
  txnEnded_.notify_all();
  dispatcher_.Publish(changes);
  return S_OK;
}

void FilteringEngine::AbortLocked() {
  store_ = std::move(*txnBackup_);
  txnBackup_.reset();
  txnSession_ = 0;
  txnEnded_.notify_all();
}

HRESULT FilteringEngine::OpenSession(const WfpSessionOptions& options, WfpHandle& session) {
  if (HRESULT hr = Fault(wfp_fault::kOpenSession, options.displayData.name); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  session = nextHandle_++;
  sessions_[session] = {options, (options.flags & FWPM_SESSION_FLAG_DYNAMIC) != 0};
  return S_OK;
}

HRESULT FilteringEngine::CloseSession(WfpHandle session) {
  {
    std::lock_guard lock(mutex_);
    if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  }
  dispatcher_.RemoveSession(session);
  Lock lock(mutex_);
  CloseLocked(lock, session);
  return S_OK;
}

void FilteringEngine::CloseLocked(Lock& lock, WfpHandle session) {
  if (FindSession(session) == nullptr) return;
  if (txnSession_ == session) AbortLocked();
  // A close waits for another session's transaction without a limit, so the
  // dynamic objects always go.
  txnEnded_.wait(lock, [&] { return txnSession_ == 0; });
  const Session* s = FindSession(session);
  if (s == nullptr) return;  // closed meanwhile by another thread
  std::erase_if(filterEnums_, [&](const auto& e) { return e.second.session == session; });
  std::erase_if(calloutEnums_, [&](const auto& e) { return e.second.session == session; });
  if (s->dynamic) {
    // Only non-persistent objects are owned, so the commit saves nothing and cannot fail.
    Write(lock, session, [&](WfpStore& store, const Session&) {
      store.DeleteOwnedBy(session);
      return S_OK;
    });
  }
  sessions_.erase(session);
  txnEnded_.notify_all();
}

HRESULT FilteringEngine::BeginTransaction(WfpHandle session) {
  if (HRESULT hr = Fault(wfp_fault::kBeginTransaction); hr != S_OK) return hr;
  Lock lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  if (txnSession_ == session) return FWP_E_TXN_IN_PROGRESS;
  if (HRESULT hr = WaitToWrite(lock, session); Failed(hr)) return hr;
  txnBackup_ = store_;
  txnSession_ = session;
  return S_OK;
}

HRESULT FilteringEngine::CommitTransaction(WfpHandle session) {
  Lock lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  if (txnSession_ != session) return FWP_E_NO_TXN_IN_PROGRESS;
  if (HRESULT hr = Fault(wfp_fault::kCommitTransaction); hr != S_OK) {
    AbortLocked();
    return hr;
  }
  return CommitLocked(lock);
}

HRESULT FilteringEngine::AbortTransaction(WfpHandle session) {
  if (HRESULT hr = Fault(wfp_fault::kAbortTransaction); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  if (txnSession_ != session) return FWP_E_NO_TXN_IN_PROGRESS;
  AbortLocked();
  return S_OK;
}

HRESULT FilteringEngine::AddProvider(WfpHandle session, const WfpProvider& provider) {
  if (HRESULT hr = Fault(wfp_fault::kAddProvider, provider.displayData.name); hr != S_OK) return hr;
  Lock lock(mutex_);
  return Write(lock, session, [&](WfpStore& store, const Session& s) {
    return store.AddProvider(provider, s.dynamic ? session : 0, s.dynamic);
  });
}

HRESULT FilteringEngine::DeleteProviderByKey(WfpHandle session, const Guid& key) {
  Lock lock(mutex_);
  if (HRESULT hr = Fault(wfp_fault::kDeleteProvider, NameOf(ReadView(session).providers, key)); hr != S_OK) return hr;
  return Write(lock, session, [&](WfpStore& store, const Session&) { return store.DeleteProvider(key); });
}

HRESULT FilteringEngine::GetProviderByKey(WfpHandle session, const Guid& key, WfpProvider& out) {
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  const WfpStore& view = ReadView(session);
  if (HRESULT hr = Fault(wfp_fault::kGetProvider, NameOf(view.providers, key)); hr != S_OK) return hr;
  auto it = view.providers.find(key);
  if (it == view.providers.end()) return FWP_E_PROVIDER_NOT_FOUND;
  out = *it->second.record;
  return S_OK;
}

HRESULT FilteringEngine::AddSublayer(WfpHandle session, const WfpSublayer& sublayer) {
  if (HRESULT hr = Fault(wfp_fault::kAddSublayer, sublayer.displayData.name); hr != S_OK) return hr;
  Lock lock(mutex_);
  return Write(lock, session, [&](WfpStore& store, const Session& s) {
    return store.AddSublayer(sublayer, s.dynamic ? session : 0, s.dynamic);
  });
}

HRESULT FilteringEngine::DeleteSublayerByKey(WfpHandle session, const Guid& key) {
  Lock lock(mutex_);
  if (HRESULT hr = Fault(wfp_fault::kDeleteSublayer, NameOf(ReadView(session).sublayers, key)); hr != S_OK) return hr;
  return Write(lock, session, [&](WfpStore& store, const Session&) { return store.DeleteSublayer(key); });
}

HRESULT FilteringEngine::GetSublayerByKey(WfpHandle session, const Guid& key, WfpSublayer& out) {
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  const WfpStore& view = ReadView(session);
  if (HRESULT hr = Fault(wfp_fault::kGetSublayer, NameOf(view.sublayers, key)); hr != S_OK) return hr;
  auto it = view.sublayers.find(key);
  if (it == view.sublayers.end()) return FWP_E_SUBLAYER_NOT_FOUND;
  out = *it->second.record;
  return S_OK;
}

HRESULT FilteringEngine::AddCallout(WfpHandle session, const WfpCallout& callout, std::uint32_t* id) {
  if (HRESULT hr = Fault(wfp_fault::kAddCallout, callout.displayData.name); hr != S_OK) return hr;
  Lock lock(mutex_);
  std::uint32_t added = 0;
  HRESULT hr = Write(lock, session, [&](WfpStore& store, const Session& s) {
    return store.AddCallout(callout, s.dynamic ? session : 0, s.dynamic, added);
  });
  if (hr == S_OK && id != nullptr) *id = added;
  return hr;
}

HRESULT FilteringEngine::DeleteCalloutByKey(WfpHandle session, const Guid& key) {
  Lock lock(mutex_);
  if (HRESULT hr = Fault(wfp_fault::kDeleteCallout, NameOf(ReadView(session).callouts, key)); hr != S_OK) return hr;
  return Write(lock, session, [&](WfpStore& store, const Session&) { return store.DeleteCallout(key); });
}

HRESULT FilteringEngine::DeleteCalloutById(WfpHandle session, std::uint32_t id) {
  Guid key;
  {
    std::lock_guard lock(mutex_);
    if (FindSession(session) == nullptr) return kEngineInvalidHandle;
    const WfpCallout* callout = ReadView(session).FindCalloutById(id);
    if (callout == nullptr) {
      if (HRESULT hr = Fault(wfp_fault::kDeleteCallout); hr != S_OK) return hr;
      return FWP_E_CALLOUT_NOT_FOUND;
    }
    key = callout->calloutKey;
  }
  return DeleteCalloutByKey(session, key);
}

HRESULT FilteringEngine::GetCalloutByKey(WfpHandle session, const Guid& key, WfpCallout& out) {
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  const WfpStore& view = ReadView(session);
  if (HRESULT hr = Fault(wfp_fault::kGetCallout, NameOf(view.callouts, key)); hr != S_OK) return hr;
  auto it = view.callouts.find(key);
  if (it == view.callouts.end()) return FWP_E_CALLOUT_NOT_FOUND;
  out = *it->second.record;
  return S_OK;
}

void FilteringEngine::NotifyDeletedFilters() const {
  if (!txnBackup_) return;
  for (const WfpStoredChange& c : store_.changes) {
    if (c.change.changeType != FwpmChangeType::Delete) continue;
    auto before = txnBackup_->filters.find(c.change.filterId);
    if (before == txnBackup_->filters.end()) continue;  // added and deleted in one transaction
    const WfpFilter& f = *before->second.record;
    if ((f.action.type & FWP_ACTION_FLAG_CALLOUT) == 0) continue;
    auto it = hooks_.find(f.action.calloutKey);
    if (it != hooks_.end() && it->second->notify)
      it->second->notify(WfpNotifyType::DeleteFilter, f.filterKey, ClassifyFilterView(f));
  }
}

HRESULT FilteringEngine::CheckFilterAddNotify(const WfpFilter& completed) const {
  if ((completed.action.type & FWP_ACTION_FLAG_CALLOUT) == 0) return S_OK;
  auto it = hooks_.find(completed.action.calloutKey);
  if (it == hooks_.end() || !it->second->notify) return S_OK;
  const NTSTATUS status =
      it->second->notify(WfpNotifyType::AddFilter, completed.filterKey, ClassifyFilterView(completed));
  return NtSuccess(status) ? S_OK : FWP_E_CALLOUT_NOTIFICATION_FAILED;
}

HRESULT FilteringEngine::AddFilter(WfpHandle session, const WfpFilter& filter, std::uint64_t* id) {
  if (HRESULT hr = Fault(wfp_fault::kAddFilter, filter.displayData.name); hr != S_OK) return hr;
  Lock lock(mutex_);
  std::uint64_t added = 0;
  HRESULT hr = Write(lock, session, [&](WfpStore& store, const Session& s) {
    const WfpOwner owner = s.dynamic ? session : 0;
    WfpFilter completed;
    if (HRESULT check = store.PrepareFilter(filter, owner, s.dynamic, completed); Failed(check)) return check;
    completed.filterId = store.filterIds.Take();
    if (HRESULT check = CheckFilterAddNotify(completed); Failed(check)) {
      store.filterIds.free.insert(completed.filterId);
      return check;
    }
    added = completed.filterId;
    store.InsertFilter(std::move(completed), owner);
    return S_OK;
  });
  if (hr == S_OK && id != nullptr) *id = added;
  return hr;
}

HRESULT FilteringEngine::DeleteFilterById(WfpHandle session, std::uint64_t id) {
  Lock lock(mutex_);
  if (HRESULT hr = Fault(wfp_fault::kDeleteFilter, FilterName(ReadView(session), id)); hr != S_OK) return hr;
  return Write(lock, session, [&](WfpStore& store, const Session&) { return store.DeleteFilter(id); });
}

HRESULT FilteringEngine::DeleteFilterByKey(WfpHandle session, const Guid& key) {
  Lock lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  const WfpStore& view = ReadView(session);
  auto it = view.filterIdsByKey.find(key);
  const std::uint64_t id = it == view.filterIdsByKey.end() ? 0 : it->second;
  if (HRESULT hr = Fault(wfp_fault::kDeleteFilter, FilterName(view, id)); hr != S_OK) return hr;
  return Write(lock, session, [&](WfpStore& store, const Session&) {
    auto found = store.filterIdsByKey.find(key);
    return found == store.filterIdsByKey.end() ? FWP_E_FILTER_NOT_FOUND : store.DeleteFilter(found->second);
  });
}

HRESULT FilteringEngine::GetFilterById(WfpHandle session, std::uint64_t id, WfpFilter& out) {
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  const WfpStore& view = ReadView(session);
  if (HRESULT hr = Fault(wfp_fault::kGetFilter, FilterName(view, id)); hr != S_OK) return hr;
  auto it = view.filters.find(id);
  if (it == view.filters.end()) return FWP_E_FILTER_NOT_FOUND;
  out = *it->second.record;
  return S_OK;
}

HRESULT FilteringEngine::GetFilterByKey(WfpHandle session, const Guid& key, WfpFilter& out) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (FindSession(session) == nullptr) return kEngineInvalidHandle;
    const WfpStore& view = ReadView(session);
    auto it = view.filterIdsByKey.find(key);
    if (it != view.filterIdsByKey.end()) id = it->second;
  }
  if (id == 0) {
    if (HRESULT hr = Fault(wfp_fault::kGetFilter); hr != S_OK) return hr;
    return FWP_E_FILTER_NOT_FOUND;
  }
  return GetFilterById(session, id, out);
}

HRESULT FilteringEngine::CreateFilterEnum(WfpHandle session, const WfpFilterEnumTemplate* filter,
                                          WfpHandle& enumHandle) {
  if (HRESULT hr = Fault(wfp_fault::kCreateEnum); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  Enumeration<WfpFilter> e{session, {}, 0};
  for (const auto& [id, f] : ReadView(session).filters)
    if (filter == nullptr || Selected(*filter, *f.record)) e.items.push_back(*f.record);
  enumHandle = nextHandle_++;
  filterEnums_[enumHandle] = std::move(e);
  return S_OK;
}

HRESULT FilteringEngine::EnumFilters(WfpHandle session, WfpHandle enumHandle, std::uint32_t count,
                                     std::vector<WfpFilter>& out) {
  if (HRESULT hr = Fault(wfp_fault::kEnum); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  return NextBatch(filterEnums_, session, enumHandle, count, out);
}

HRESULT FilteringEngine::DestroyFilterEnum(WfpHandle session, WfpHandle enumHandle) {
  std::lock_guard lock(mutex_);
  auto it = filterEnums_.find(enumHandle);
  if (FindSession(session) == nullptr || it == filterEnums_.end() || it->second.session != session)
    return kEngineInvalidHandle;
  filterEnums_.erase(it);
  return S_OK;
}

HRESULT FilteringEngine::CreateCalloutEnum(WfpHandle session, const WfpCalloutEnumTemplate* filter,
                                           WfpHandle& enumHandle) {
  if (HRESULT hr = Fault(wfp_fault::kCreateEnum); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  Enumeration<WfpCallout> e{session, {}, 0};
  for (const auto& [key, c] : ReadView(session).callouts)
    if (filter == nullptr || Selected(*filter, *c.record)) e.items.push_back(*c.record);
  std::sort(e.items.begin(), e.items.end(), [](const auto& a, const auto& b) { return a.calloutId < b.calloutId; });
  enumHandle = nextHandle_++;
  calloutEnums_[enumHandle] = std::move(e);
  return S_OK;
}

HRESULT FilteringEngine::EnumCallouts(WfpHandle session, WfpHandle enumHandle, std::uint32_t count,
                                      std::vector<WfpCallout>& out) {
  if (HRESULT hr = Fault(wfp_fault::kEnum); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  return NextBatch(calloutEnums_, session, enumHandle, count, out);
}

HRESULT FilteringEngine::DestroyCalloutEnum(WfpHandle session, WfpHandle enumHandle) {
  std::lock_guard lock(mutex_);
  auto it = calloutEnums_.find(enumHandle);
  if (FindSession(session) == nullptr || it == calloutEnums_.end() || it->second.session != session)
    return kEngineInvalidHandle;
  calloutEnums_.erase(it);
  return S_OK;
}

HRESULT FilteringEngine::SubscribeFilterChanges(WfpHandle session, const WfpFilterSubscriptionTemplate* filter,
                                                std::uint32_t flags, WfpFilterChangeCallback callback,
                                                WfpHandle& subscription) {
  if (HRESULT hr = Fault(wfp_fault::kSubscribe); hr != S_OK) return hr;
  if (!callback) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  subscription = nextHandle_++;
  dispatcher_.Add(subscription, session, filter != nullptr ? *filter : WfpFilterSubscriptionTemplate{}, flags,
                  std::move(callback));
  return S_OK;
}

HRESULT FilteringEngine::UnsubscribeFilterChanges(WfpHandle session, WfpHandle subscription) {
  {
    std::lock_guard lock(mutex_);
    if (FindSession(session) == nullptr) return kEngineInvalidHandle;
  }
  if (!dispatcher_.Owns(subscription, session)) return kEngineInvalidHandle;
  dispatcher_.Remove(subscription);
  return S_OK;
}

void FilteringEngine::WaitForChangeDelivery() { dispatcher_.WaitUntilDelivered(); }

HRESULT FilteringEngine::RegisterCalloutHooks(const Guid& calloutKey, WfpCalloutHooks hooks) {
  if (!hooks.classify) return E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (hooks_.contains(calloutKey)) return FWP_E_ALREADY_EXISTS;
  hooks_[calloutKey] = std::make_shared<const WfpCalloutHooks>(std::move(hooks));
  return S_OK;
}

HRESULT FilteringEngine::UnregisterCalloutHooks(const Guid& calloutKey) {
  std::lock_guard lock(mutex_);
  return hooks_.erase(calloutKey) == 0 ? FWP_E_CALLOUT_NOT_FOUND : S_OK;
}

WfpClassifyResult FilteringEngine::Classify(const WfpClassifyRequest& request) {
  std::vector<WfpSublayerFilters> ordered;
  {
    std::lock_guard lock(mutex_);
    const WfpStore& view = txnBackup_ && txnSession_ != 0 ? *txnBackup_ : store_;
    std::map<Guid, WfpSublayerFilters, GuidLess> bySublayer;
    for (const auto& [id, f] : view.filters) {
      if (!(f.record->layerKey == request.layerKey)) continue;
      std::shared_ptr<const WfpCalloutHooks> hooks;
      if ((f.record->action.type & FWP_ACTION_FLAG_CALLOUT) != 0) {
        auto it = hooks_.find(f.record->action.calloutKey);
        if (it != hooks_.end()) hooks = it->second;
      }
      bySublayer[f.record->subLayerKey].push_back({f.record, std::move(hooks)});
    }
    std::vector<std::pair<std::uint16_t, WfpSublayerFilters*>> weights;
    for (auto& [key, filters] : bySublayer) {
      auto it = view.sublayers.find(key);
      weights.emplace_back(it == view.sublayers.end() ? 0 : it->second.record->weight, &filters);
      std::stable_sort(filters.begin(), filters.end(), [](const auto& a, const auto& b) {
        return a.filter->effectiveWeight > b.filter->effectiveWeight;
      });
    }
    std::stable_sort(weights.begin(), weights.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [weight, filters] : weights) ordered.push_back(std::move(*filters));
  }
  return Arbitrate(request, ordered);
}

}  // namespace quill::platform
