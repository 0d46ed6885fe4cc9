#include "platform/kernel_wfp_state.h"

#include <cstring>
#include <stdexcept>

#include "platform/fault_injection.h"
#include "platform/kernel_bugcheck.h"
#include "platform/kernel_irql.h"

namespace quill::platform::kernel {

namespace {

// What a classify's request.metadata points at: the kernel side's metadata
// and layer data travel through the engine unread.
struct ClassifyRecord {
  const IncomingMetadataValues* meta = nullptr;
  NetBufferList* layerData = nullptr;
};

std::mutex g_installMutex;
std::shared_ptr<KernelWfpState> g_state;  // guarded by g_installMutex

}  // namespace

NTSTATUS InjectedKernelFault(std::string_view operation) {
  return static_cast<NTSTATUS>(InjectedFault(operation, u""));
}

void WfpMisuse(std::string_view what) { BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, what); }

std::unique_ptr<PacketRecord> MakePacket(std::uint32_t headroom, std::uint32_t dataLength) {
  auto packet = std::make_unique<PacketRecord>();
  packet->storage.emplace_back(std::size_t{headroom} + dataLength, std::uint8_t{0});
  NetBuffer buffer;
  buffer.storage = packet->storage.back().data();
  buffer.capacity = headroom + dataLength;
  buffer.dataOffset = headroom;
  buffer.dataLength = dataLength;
  packet->buffers.push_back(buffer);
  packet->list.firstNetBuffer = &packet->buffers.front();
  packet->list.platform = packet.get();
  return packet;
}

// ---------------------------------------------------------------------------
// The state

bool KernelWfpState::ContextKeyLess::operator()(const ContextKey& a, const ContextKey& b) const {
  const int order = std::memcmp(&a.first, &b.first, sizeof(Guid));
  return order != 0 ? order < 0 : a.second < b.second;
}

KernelWfpState::KernelWfpState(FilteringEngine& engine) : engine_(engine), worker_([this] { WorkerLoop(); }) {}

KernelWfpState::~KernelWfpState() {
  StopWorker();
  for (PacketRecord* clone : clones_) delete clone;
}

std::shared_ptr<KernelWfpState> KernelWfpState::Current() {
  std::lock_guard lock(g_installMutex);
  return g_state;
}

void KernelWfpState::Install(std::shared_ptr<KernelWfpState> state) {
  std::lock_guard lock(g_installMutex);
  if (state != nullptr && g_state != nullptr) throw std::logic_error("a filtering engine is installed already");
  g_state = std::move(state);
}

void KernelWfpState::SetNetworkHooks(NetworkHooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

void KernelWfpState::CreateFlow(std::uint64_t flowId) {
  std::lock_guard lock(mutex_);
  flows_[flowId];
}

void KernelWfpState::DeleteFlow(std::uint64_t flowId) {
  std::vector<std::pair<ContextKey, std::uint64_t>> ended;
  {
    std::unique_lock lock(mutex_);
    auto it = flows_.find(flowId);
    if (it == flows_.end()) return;
    ended.assign(it->second.contexts.begin(), it->second.contexts.end());
    flows_.erase(it);
    WaitUntilNoClassifyUses(lock, flowId);
  }
  for (const auto& [key, context] : ended) {
    std::shared_ptr<Callout> callout;
    {
      std::lock_guard lock(mutex_);
      auto it = calloutsById_.find(key.second);
      if (it == calloutsById_.end()) continue;  // torn down with the engine
      callout = it->second;
    }
    RunFlowDelete(callout, key.first, context);
  }
}

std::shared_ptr<PendedOperation> KernelWfpState::NewPendableOperation() {
  auto op = std::make_shared<PendedOperation>();
  std::lock_guard lock(mutex_);
  op->handle = nextCompletionHandle_++;
  return op;
}

WfpClassifyResult KernelWfpState::Classify(const WfpClassifyRequest& request, const IncomingMetadataValues& meta,
                                           NetBufferList* layerData,
                                           const std::shared_ptr<PendedOperation>& pendable) {
  ClassifyRecord record{&meta, layerData};
  WfpClassifyRequest carried = request;
  carried.metadata = &record;
  if (pendable != nullptr) {
    std::lock_guard lock(mutex_);
    pendable_[pendable->handle] = pendable;
  }
  WfpClassifyResult result;
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    result = engine_.Classify(carried);
  }
  if (pendable != nullptr) {
    std::lock_guard lock(mutex_);
    pendable_.erase(pendable->handle);
  }
  return result;
}

void KernelWfpState::RunClassify(const std::shared_ptr<Callout>& callout, const WfpClassifyRequest& request,
                                 const WfpClassifyFilter& filter, WfpClassifyOut& out) {
  const auto* record = static_cast<const ClassifyRecord*>(request.metadata);
  const IncomingMetadataValues* meta = record != nullptr ? record->meta : nullptr;
  std::uint64_t flowContext = 0;
  {
    std::lock_guard lock(mutex_);
    if (!callout->registered) {
      // Unregistered between the engine's lookup and now: as if it never was.
      if (filter.actionType != FWP_ACTION_CALLOUT_INSPECTION && (out.rights & FWPS_RIGHT_ACTION_WRITE) != 0)
        out.actionType = FWP_ACTION_BLOCK;
      return;
    }
    ++callout->runningClassifies;
    if (HasMetadata(meta, FWPS_METADATA_FIELD_FLOW_HANDLE)) {
      auto flow = flows_.find(meta->flowHandle);
      if (flow != flows_.end()) {
        auto context = flow->second.contexts.find({request.layerKey, callout->id});
        if (context != flow->second.contexts.end()) {
          flowContext = context->second;
          ++classifiesWithContext_[meta->flowHandle];
        }
      }
    }
  }
  {
    ScopedIrql dispatch(DISPATCH_LEVEL);
    callout->registration.classifyFn(&request, meta, record != nullptr ? record->layerData : nullptr, &request,
                                     &filter, flowContext, &out);
  }
  std::lock_guard lock(mutex_);
  if (--callout->runningClassifies == 0) calloutIdle_.notify_all();
  if (flowContext != 0) {
    auto users = classifiesWithContext_.find(meta->flowHandle);
    if (--users->second == 0) {
      classifiesWithContext_.erase(users);
      contextReleased_.notify_all();
    }
  }
}

void KernelWfpState::WaitUntilNoClassifyUses(std::unique_lock<std::mutex>& lock, std::uint64_t flowId) {
  contextReleased_.wait(lock, [&] { return !classifiesWithContext_.contains(flowId); });
}

void KernelWfpState::RunFlowDelete(const std::shared_ptr<Callout>& callout, const Guid& layerKey,
                                   std::uint64_t context) {
  callout->registration.flowDeleteFn(layerKey, callout->id, context);
  std::lock_guard lock(mutex_);
  --callout->associatedContexts;
}

// ---------------------------------------------------------------------------
// The worker thread

void KernelWfpState::Post(std::function<void()> job) {
  std::lock_guard lock(workerMutex_);
  jobs_.push_back(std::move(job));
  workerWake_.notify_one();
}

void KernelWfpState::WorkerLoop() {
  std::unique_lock lock(workerMutex_);
  for (;;) {
    workerWake_.wait(lock, [&] { return workerStop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    workerBusy_ = true;
    lock.unlock();
    job();
    lock.lock();
    workerBusy_ = false;
    if (jobs_.empty()) workerIdle_.notify_all();
  }
}

void KernelWfpState::WaitForWorkerIdle() {
  std::unique_lock lock(workerMutex_);
  workerIdle_.wait(lock, [&] { return jobs_.empty() && !workerBusy_; });
}

void KernelWfpState::StopWorker() {
  {
    std::lock_guard lock(workerMutex_);
    workerStop_ = true;
    workerWake_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
}

// ---------------------------------------------------------------------------
// Callouts

NTSTATUS KernelWfpState::Register(const CalloutRegistration& registration, std::uint32_t* calloutId) {
  std::lock_guard lock(mutex_);
  if (callouts_.contains(registration.calloutKey)) return STATUS_FWP_ALREADY_EXISTS;
  auto callout = std::make_shared<Callout>();
  callout->registration = registration;
  callout->id = 1;
  while (calloutsById_.contains(callout->id)) ++callout->id;
  WfpCalloutHooks hooks;
  std::weak_ptr<Callout> weak = callout;
  hooks.classify = [this, weak](const WfpClassifyRequest& request, const WfpClassifyFilter& filter,
                                WfpClassifyOut& out) {
    if (auto c = weak.lock()) RunClassify(c, request, filter, out);
  };
  // Runs under the engine's lock: must not take mutex_ (taken before the
  // engine's lock in Register and Unregister).
  const NotifyFn notify = registration.notifyFn;
  hooks.notify = [notify](WfpNotifyType type, const Guid& filterKey, const WfpClassifyFilter& filter) {
    return notify != nullptr ? notify(type, &filterKey, &filter) : STATUS_SUCCESS;
  };
  const HRESULT hr = engine_.RegisterCalloutHooks(registration.calloutKey, std::move(hooks));
  if (Failed(hr)) return NtStatusFromWfpResult(hr);
  callouts_[registration.calloutKey] = callout;
  calloutsById_[callout->id] = callout;
  *calloutId = callout->id;
  return STATUS_SUCCESS;
}

NTSTATUS KernelWfpState::Unregister(const Guid& calloutKey) {
  std::lock_guard lock(mutex_);
  auto it = callouts_.find(calloutKey);
  if (it == callouts_.end()) return STATUS_FWP_CALLOUT_NOT_FOUND;
  Callout& callout = *it->second;
  if (callout.runningClassifies > 0 || callout.associatedContexts > 0) {
    ++refusedUnregisters_[calloutKey];
    return STATUS_DEVICE_BUSY;
  }
  callout.registered = false;
  engine_.UnregisterCalloutHooks(calloutKey);
  calloutsById_.erase(callout.id);
  callouts_.erase(it);
  return STATUS_SUCCESS;
}

void KernelWfpState::UnregisterAll() {
  std::unique_lock lock(mutex_);
  for (auto& entry : callouts_) {
    auto& callout = entry.second;
    calloutIdle_.wait(lock, [&] { return callout->runningClassifies == 0; });
    callout->registered = false;
    engine_.UnregisterCalloutHooks(entry.first);
  }
  callouts_.clear();
  calloutsById_.clear();
  flows_.clear();
}

bool KernelWfpState::BeginHeldClassify(const Guid& calloutKey) {
  std::lock_guard lock(mutex_);
  auto it = callouts_.find(calloutKey);
  if (it == callouts_.end()) return false;
  ++it->second->runningClassifies;
  return true;
}

void KernelWfpState::EndHeldClassify(const Guid& calloutKey) {
  std::lock_guard lock(mutex_);
  // Still registered: a running classify refuses every unregister.
  Callout& callout = *callouts_.at(calloutKey);
  if (--callout.runningClassifies == 0) calloutIdle_.notify_all();
}

std::uint64_t KernelWfpState::RefusedUnregisters(const Guid& calloutKey) const {
  std::lock_guard lock(mutex_);
  auto it = refusedUnregisters_.find(calloutKey);
  return it == refusedUnregisters_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------
// Pend and complete

NTSTATUS KernelWfpState::Pend(CompletionHandle handle, CompletionContext* context) {
  if (context == nullptr) return STATUS_INVALID_PARAMETER;
  if (NTSTATUS fault = InjectedKernelFault(wfpk_fault::kPendOperation); fault != STATUS_SUCCESS) return fault;
  std::lock_guard lock(mutex_);
  auto it = pendable_.find(handle);
  if (it == pendable_.end() || it->second->pended) return STATUS_INVALID_PARAMETER;
  it->second->pended = true;
  pended_[it->second.get()] = it->second;
  *context = it->second.get();
  return STATUS_SUCCESS;
}

void KernelWfpState::Complete(CompletionContext context, NetBufferList* list) {
  std::shared_ptr<PendedOperation> op;
  {
    std::lock_guard lock(mutex_);
    auto it = pended_.find(context);
    if (it == pended_.end()) WfpMisuse("FwpsCompleteOperation0 of an operation that is not pended");
    op = std::move(it->second);
    pended_.erase(it);
    if (list != nullptr) {
      if (!clones_.contains(list->platform)) WfpMisuse("FwpsCompleteOperation0 with a list that is not a clone");
      list->platform->connectionId = op->connectionId;
    }
  }
  Post([op, list] {
    if (op->onComplete) op->onComplete(list);
  });
}

// ---------------------------------------------------------------------------
// Injection and clones

NTSTATUS KernelWfpState::CreateInjectionHandle(InjectionHandle* handle) {
  auto injector = std::make_unique<InjectionObject>();
  std::lock_guard lock(mutex_);
  *handle = injector.get();
  injectors_[injector.get()] = std::move(injector);
  return STATUS_SUCCESS;
}

NTSTATUS KernelWfpState::DestroyInjectionHandle(InjectionHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = injectors_.find(handle);
  if (it == injectors_.end()) return STATUS_INVALID_HANDLE;
  if (it->second->inFlight > 0) WfpMisuse("FwpsInjectionHandleDestroy0 with injections in flight");
  injectors_.erase(it);
  return STATUS_SUCCESS;
}

PacketInjectionState KernelWfpState::InjectionState(InjectionHandle handle, const NetBufferList* list,
                                                    void** context) {
  std::lock_guard lock(mutex_);
  const PacketRecord* packet = list != nullptr ? list->platform : nullptr;
  if (context != nullptr) *context = nullptr;
  if (packet == nullptr) return PacketInjectionState::NotInjected;
  if (packet->injectedBy != nullptr) {
    if (packet->injectedBy != handle) return PacketInjectionState::InjectedByOther;
    if (context != nullptr) *context = packet->injectionContext;
    return PacketInjectionState::InjectedBySelf;
  }
  if (packet->parentInjectedBy != nullptr && packet->parentInjectedBy == handle)
    return PacketInjectionState::PreviouslyInjectedBySelf;
  return PacketInjectionState::NotInjected;
}

NTSTATUS KernelWfpState::Clone(NetBufferList* original, NetBufferList** clone) {
  if (NTSTATUS fault = InjectedKernelFault(wfpk_fault::kCloneNetBufferList); fault != STATUS_SUCCESS) return fault;
  auto copy = std::make_unique<PacketRecord>();
  std::size_t count = 0;
  for (const NetBuffer* b = original->firstNetBuffer; b != nullptr; b = b->next) ++count;
  copy->buffers.resize(count);
  copy->storage.reserve(count);
  std::size_t i = 0;
  for (const NetBuffer* b = original->firstNetBuffer; b != nullptr; b = b->next, ++i) {
    copy->storage.emplace_back(b->storage, b->storage + b->capacity);
    NetBuffer& nb = copy->buffers[i];
    nb = *b;
    nb.storage = copy->storage.back().data();
    nb.next = i + 1 < count ? &copy->buffers[i + 1] : nullptr;
  }
  copy->list.firstNetBuffer = count > 0 ? &copy->buffers.front() : nullptr;
  copy->list.platform = copy.get();
  std::lock_guard lock(mutex_);
  if (const PacketRecord* source = original->platform; source != nullptr)
    copy->parentInjectedBy = source->injectedBy != nullptr ? source->injectedBy : source->parentInjectedBy;
  *clone = &copy->list;
  clones_.insert(copy.release());
  return STATUS_SUCCESS;
}

void KernelWfpState::FreeClone(NetBufferList* clone) {
  std::uint64_t handedBackFor = 0;
  std::function<void(std::uint64_t)> notify;
  {
    std::lock_guard lock(mutex_);
    PacketRecord* packet = clone != nullptr ? clone->platform : nullptr;
    if (packet == nullptr || !clones_.contains(packet)) WfpMisuse("FwpsFreeCloneNetBufferList0 of a list that is not a live clone");
    if (packet->injecting) WfpMisuse("FwpsFreeCloneNetBufferList0 of a list still being injected");
    clones_.erase(packet);
    if (packet->connectionId != 0 && packet->injectedBy == nullptr) {
      handedBackFor = packet->connectionId;
      notify = hooks_.handedBackCloneFreed;
    }
    delete packet;
  }
  // Handed back but never injected: the connection it was for is refused.
  if (handedBackFor != 0 && notify) Post([notify, handedBackFor] { notify(handedBackFor); });
}

NTSTATUS KernelWfpState::InjectReceive(InjectionHandle handle, void* injectionContext, const InjectedReceive& where,
                                       NetBufferList* list, InjectCompleteFn completionFn, void* completionContext) {
  if (NTSTATUS fault = InjectedKernelFault(wfpk_fault::kInjectTransportReceive); fault != STATUS_SUCCESS) return fault;
  std::function<void(NetBufferList*, const InjectedReceive&)> deliver;
  {
    std::lock_guard lock(mutex_);
    auto it = injectors_.find(handle);
    if (it == injectors_.end() || list == nullptr || completionFn == nullptr || list->platform == nullptr)
      return STATUS_INVALID_PARAMETER;
    PacketRecord* packet = list->platform;
    if (packet->injecting) WfpMisuse("FwpsInjectTransportReceiveAsync0 of a list already being injected");
    packet->injecting = true;
    packet->injectedBy = handle;
    packet->injectionContext = injectionContext;
    ++it->second->inFlight;
    deliver = hooks_.deliverInjectedReceive;
  }
  Post([this, handle, where, list, completionFn, completionContext, deliver] {
    list->status = STATUS_SUCCESS;
    if (deliver) deliver(list, where);
    {
      // The injection ends before its completion routine runs: drivers signal
      // their idle event from that routine and may destroy the handle at once.
      std::lock_guard lock(mutex_);
      list->platform->injecting = false;
      if (auto it = injectors_.find(handle); it != injectors_.end()) --it->second->inFlight;
    }
    ScopedIrql dispatch(DISPATCH_LEVEL);
    completionFn(completionContext, list, true);
  });
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Flow contexts

NTSTATUS KernelWfpState::Associate(std::uint64_t flowId, const Guid& layerKey, std::uint32_t calloutId,
                                   std::uint64_t context) {
  if (NTSTATUS fault = InjectedKernelFault(wfpk_fault::kFlowAssociateContext); fault != STATUS_SUCCESS) return fault;
  std::lock_guard lock(mutex_);
  auto flow = flows_.find(flowId);
  auto callout = calloutsById_.find(calloutId);
  if (flow == flows_.end() || callout == calloutsById_.end() || callout->second->registration.flowDeleteFn == nullptr)
    return STATUS_INVALID_PARAMETER;
  if (!flow->second.contexts.emplace(ContextKey{layerKey, calloutId}, context).second)
    return STATUS_OBJECT_NAME_COLLISION;
  ++callout->second->associatedContexts;
  return STATUS_SUCCESS;
}

NTSTATUS KernelWfpState::RemoveContext(std::uint64_t flowId, const Guid& layerKey, std::uint32_t calloutId) {
  std::shared_ptr<Callout> callout;
  std::uint64_t context = 0;
  {
    std::unique_lock lock(mutex_);
    auto flow = flows_.find(flowId);
    if (flow == flows_.end()) return STATUS_NOT_FOUND;
    auto it = flow->second.contexts.find({layerKey, calloutId});
    if (it == flow->second.contexts.end()) return STATUS_NOT_FOUND;
    context = it->second;
    flow->second.contexts.erase(it);
    // A callout with associated contexts cannot be unregistered.
    callout = calloutsById_.at(calloutId);
    WaitUntilNoClassifyUses(lock, flowId);
  }
  RunFlowDelete(callout, layerKey, context);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Counts and state

std::uint32_t KernelWfpState::ServiceState() const {
  std::lock_guard lock(mutex_);
  return serviceState_;
}
void KernelWfpState::SetServiceState(std::uint32_t state) {
  std::lock_guard lock(mutex_);
  serviceState_ = state;
}
bool KernelWfpState::WasPended(const PendedOperation& op) const {
  std::lock_guard lock(mutex_);
  return op.pended;
}

std::size_t KernelWfpState::RegisteredCallouts() const {
  std::lock_guard lock(mutex_);
  return callouts_.size();
}
std::size_t KernelWfpState::PendedOperations() const {
  std::lock_guard lock(mutex_);
  return pended_.size();
}
std::size_t KernelWfpState::LiveClones() const {
  std::lock_guard lock(mutex_);
  return clones_.size();
}
std::size_t KernelWfpState::InjectionHandles() const {
  std::lock_guard lock(mutex_);
  return injectors_.size();
}
std::size_t KernelWfpState::AssociatedFlowContexts() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [id, flow] : flows_) n += flow.contexts.size();
  return n;
}

}  // namespace quill::platform::kernel
