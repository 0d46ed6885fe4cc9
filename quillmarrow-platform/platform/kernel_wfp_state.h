// The kernel side's state behind platform/kernel_wfp.h, shared with the
// simulated network (platform/simulated_network.cc): registered callouts,
// flows and their contexts, pendable and pended operations, packets and
// clones, injection handles and the worker thread. Not for drivers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel_wfp.h"

namespace quill::platform::kernel {

// An injection handle: its injections queued and not yet completed.
struct InjectionObject {
  int inFlight = 0;  // guarded by the state's mutex
};

// One packet list with its buffers and bytes.
struct PacketRecord {
  NetBufferList list;
  std::vector<NetBuffer> buffers;
  std::vector<std::vector<std::uint8_t>> storage;
  InjectionObject* injectedBy = nullptr;        // this list was injected through it
  InjectionObject* parentInjectedBy = nullptr;  // cloned from a list injected through it
  void* injectionContext = nullptr;
  bool injecting = false;          // queued for injection, not yet completed
  std::uint64_t connectionId = 0;  // handed back for this connection by CompleteOperation
};

// The injected fault of a kernel call's operation (wfpk_fault::k*) as its
// NTSTATUS, or STATUS_SUCCESS.
NTSTATUS InjectedKernelFault(std::string_view operation);
// The bug check of a misused call.
[[noreturn]] void WfpMisuse(std::string_view what);

// A list of one net buffer: `headroom` bytes before the data start, then
// `dataLength` data bytes (zero-filled).
std::unique_ptr<PacketRecord> MakePacket(std::uint32_t headroom, std::uint32_t dataLength);

// A classify's operation that a callout may pend. `onComplete` runs on the
// worker thread after CompleteOperation, with the list handed back (or null).
struct PendedOperation {
  CompletionHandle handle = 0;
  std::uint64_t connectionId = 0;  // marks the list handed back at completion
  bool pended = false;  // guarded by the state's mutex
  std::function<void(NetBufferList* handedBack)> onComplete;
};

// Where an injected received packet goes.
struct InjectedReceive {
  std::uint16_t addressFamily = 0;
  std::uint32_t compartmentId = 0;
  std::uint32_t interfaceIndex = 0;
  std::uint32_t subInterfaceIndex = 0;
};

// What the simulated network hands the state; both run on the worker thread.
struct NetworkHooks {
  std::function<void(NetBufferList* list, const InjectedReceive& where)> deliverInjectedReceive;
  std::function<void(std::uint64_t connectionId)> handedBackCloneFreed;
};

class KernelWfpState {
 public:
  explicit KernelWfpState(FilteringEngine& engine);
  ~KernelWfpState();
  KernelWfpState(const KernelWfpState&) = delete;
  KernelWfpState& operator=(const KernelWfpState&) = delete;

  // The installed state, or null.
  static std::shared_ptr<KernelWfpState> Current();
  static void Install(std::shared_ptr<KernelWfpState> state);

  FilteringEngine& Engine() const { return engine_; }

  // --- for the network
  void SetNetworkHooks(NetworkHooks hooks);
  void CreateFlow(std::uint64_t flowId);
  // Ends the flow; flow-delete functions run on this thread.
  void DeleteFlow(std::uint64_t flowId);
  // A completion handle for the next classify, and its operation.
  std::shared_ptr<PendedOperation> NewPendableOperation();
  // One classify at DISPATCH_LEVEL; `pendable` (may be null) stops being
  // pendable when it returns.
  WfpClassifyResult Classify(const WfpClassifyRequest& request, const IncomingMetadataValues& meta,
                             NetBufferList* layerData, const std::shared_ptr<PendedOperation>& pendable);
  // Runs `job` on the worker thread, in order.
  void Post(std::function<void()> job);
  void WaitForWorkerIdle();
  void StopWorker();

  // --- the calls of kernel_wfp.h
  NTSTATUS Register(const CalloutRegistration& callout, std::uint32_t* calloutId);
  NTSTATUS Unregister(const Guid& calloutKey);
  void UnregisterAll();
  NTSTATUS Pend(CompletionHandle handle, CompletionContext* context);
  void Complete(CompletionContext context, NetBufferList* list);
  NTSTATUS CreateInjectionHandle(InjectionHandle* handle);
  NTSTATUS DestroyInjectionHandle(InjectionHandle handle);
  PacketInjectionState InjectionState(InjectionHandle handle, const NetBufferList* list, void** context);
  NTSTATUS Clone(NetBufferList* original, NetBufferList** clone);
  void FreeClone(NetBufferList* clone);
  NTSTATUS InjectReceive(InjectionHandle handle, void* injectionContext, const InjectedReceive& where,
                         NetBufferList* list, InjectCompleteFn completionFn, void* completionContext);
  NTSTATUS Associate(std::uint64_t flowId, const Guid& layerKey, std::uint32_t calloutId, std::uint64_t context);
  NTSTATUS RemoveContext(std::uint64_t flowId, const Guid& layerKey, std::uint32_t calloutId);

  // What BfeStateGet answers.
  std::uint32_t ServiceState() const;
  void SetServiceState(std::uint32_t state);
  // Whether a callout pended the operation.
  bool WasPended(const PendedOperation& op) const;

  // Counts for tests.
  std::size_t RegisteredCallouts() const;
  std::size_t PendedOperations() const;
  std::size_t LiveClones() const;
  std::size_t InjectionHandles() const;
  std::size_t AssociatedFlowContexts() const;

  // --- for tests (platform/kernel_wfp_testing.h)
  // Counts one more classify of the registered callout as running until
  // EndHeldClassify; false (nothing changes) when the key is not registered.
  bool BeginHeldClassify(const Guid& calloutKey);
  void EndHeldClassify(const Guid& calloutKey);
  // Unregister calls for the key answered STATUS_DEVICE_BUSY so far.
  std::uint64_t RefusedUnregisters(const Guid& calloutKey) const;

 private:
  struct Callout {
    CalloutRegistration registration;
    std::uint32_t id = 0;
    bool registered = true;      // guarded by mutex_
    int runningClassifies = 0;   // guarded by mutex_
    int associatedContexts = 0;  // guarded by mutex_; counted until their flow-delete returns
  };
  using ContextKey = std::pair<Guid, std::uint32_t>;
  struct ContextKeyLess {
    bool operator()(const ContextKey& a, const ContextKey& b) const;
  };
  struct Flow {
    std::map<ContextKey, std::uint64_t, ContextKeyLess> contexts;
  };

  void RunClassify(const std::shared_ptr<Callout>& callout, const WfpClassifyRequest& request,
                   const WfpClassifyFilter& filter, WfpClassifyOut& out);
  void RunFlowDelete(const std::shared_ptr<Callout>& callout, const Guid& layerKey, std::uint64_t context);
  // A context taken off its flow may still be in a classify's hands: its
  // flow-delete waits until no classify that was given one of the flow's
  // contexts runs.
  void WaitUntilNoClassifyUses(std::unique_lock<std::mutex>& lock, std::uint64_t flowId);
  void WorkerLoop();

  FilteringEngine& engine_;
  mutable std::mutex mutex_;
  std::uint32_t serviceState_ = FWPM_SERVICE_RUNNING;             // guarded by mutex_
  std::map<Guid, std::shared_ptr<Callout>, GuidLess> callouts_;   // guarded by mutex_
  std::map<std::uint32_t, std::shared_ptr<Callout>> calloutsById_;  // guarded by mutex_
  std::map<std::uint64_t, Flow> flows_;                            // guarded by mutex_
  std::map<std::uint64_t, int> classifiesWithContext_;             // by flow id; guarded by mutex_
  std::condition_variable contextReleased_;
  std::map<CompletionHandle, std::shared_ptr<PendedOperation>> pendable_;  // guarded by mutex_
  std::map<PendedOperation*, std::shared_ptr<PendedOperation>> pended_;    // guarded by mutex_
  std::set<PacketRecord*> clones_;                                 // guarded by mutex_; owned
  std::map<InjectionObject*, std::unique_ptr<InjectionObject>> injectors_;  // guarded by mutex_
  CompletionHandle nextCompletionHandle_ = 1;                      // guarded by mutex_
  NetworkHooks hooks_;                                             // guarded by mutex_
  std::map<Guid, std::uint64_t, GuidLess> refusedUnregisters_;     // guarded by mutex_
  std::condition_variable calloutIdle_;

  std::mutex workerMutex_;
  std::condition_variable workerWake_;
  std::condition_variable workerIdle_;
  std::deque<std::function<void()>> jobs_;  // guarded by workerMutex_
  bool workerBusy_ = false;                 // guarded by workerMutex_
  bool workerStop_ = false;                 // guarded by workerMutex_
  std::thread worker_;
};

}  // namespace quill::platform::kernel
