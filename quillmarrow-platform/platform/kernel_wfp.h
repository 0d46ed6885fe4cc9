// The kernel side of the filtering engine: what a callout driver calls
// (FwpsCalloutRegister2 ... FwpsFlowRemoveContext0, the kernel-mode Fwpm
// management calls, the net buffer lists it reads and clones), and the
// records a classify hands it (FWPS_INCOMING_METADATA_VALUES0, the layer's
// data). Names follow the platform's calls without their Fwps/Fwpm/Ndis
// prefixes and version suffixes; numbers and codes are the platform's.
//
// The engine: one per simulated machine. A `ScopedFilteringEngine` gives the
// kernel side its `FilteringEngine` (platform/filtering_engine.h) for its
// lifetime; unit tests construct one in process, quillhost one for the
// machine. Without one, BfeStateGet answers FWPM_SERVICE_STOPPED and every
// other call STATUS_DEVICE_NOT_READY (nothing is recorded as done).
//
// Traffic: the classifies come from the simulated network
// (platform/simulated_network.h), which runs connections, packets, flow
// deletions and discards through the engine's arbitration (Classify with the
// metadata of the simulated process) and so through the registered callouts.
//
// Layers are named by their management keys (FWPM_LAYER_*), also where the
// platform takes a run-time layer id (flow contexts). `RuntimeLayerId` gives
// the platform's FWPS_LAYER_* number of a key for records that report it.
//
// Incoming values: a classify's `WfpClassifyRequest` carries the layer's
// fields keyed by condition key (FindIncomingValue). Types as the platform
// gives them: IP_PROTOCOL Uint8; IP_LOCAL_ADDRESS / IP_REMOTE_ADDRESS Uint32
// in host byte order for IPv4, ByteArray16 (16 bytes, network order) for
// IPv6; IP_LOCAL_PORT / IP_REMOTE_PORT Uint16 (host order); INTERFACE_INDEX,
// SUB_INTERFACE_INDEX, COMPARTMENT_ID, DIRECTION (FWP_DIRECTION_*),
// ALE_REAUTH_REASON and FLAGS Uint32; ALE_APP_ID a blob (the lower-case
// device-form path in UTF-16LE with its terminator); ALE_USER_ID a Token
// value (TOKEN_ACCESS_INFORMATION, valid for the classify only);
// ALE_PACKAGE_ID a SID (S-1-0-0 outside an app container).
//
// Threads and levels: classify functions run at DISPATCH_LEVEL on the thread
// that drives the traffic (with no engine lock held); notify functions under
// the engine's lock on the thread that adds the filter (they must not call
// the engine); flow-delete functions on the thread that deletes the flow or
// calls FlowRemoveContext, at PASSIVE_LEVEL; injection-completion routines
// and the reauthorization after a completed operation on the kernel side's
// own worker thread, at DISPATCH_LEVEL. Every call here may be made at up
// to DISPATCH_LEVEL except CalloutRegister/CalloutUnregisterByKey, the Fwpm
// calls and InjectionHandleCreate/Destroy (PASSIVE_LEVEL; a higher level is
// a bug check).
//
// Misuse that the platform would crash on is a bug check
// (DRIVER_VERIFIER_DETECTED_VIOLATION): completing an operation twice or one
// that was never pended, freeing a clone twice or one still being injected,
// freeing something that is not a clone, destroying an injection handle
// with injections in flight.
//
// Fault injection (platform/fault_injection.h): the calls that can fail
// check first for a fault of their name (wfpk_fault::k*); the fault's code
// is used as the NTSTATUS answer (give it as its 32-bit pattern, e.g.
// STATUS_INSUFFICIENT_RESOURCES) and the call changes nothing. The Fwpm calls
// fail through the engine's own wfp_fault names.
//
// Driving it from outside (quillhost's control interface): see
// platform/simulated_network.h, whose requests are all plain numbers and
// texts (JSON-able).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/filtering_engine.h"
#include "platform/guid.h"
#include "platform/ip_adapters.h"
#include "platform/status.h"
#include "platform/wfp_classify.h"
#include "platform/wfp_constants.h"
#include "platform/wfp_objects.h"

namespace quill::platform::kernel {

struct DeviceObject;  // platform/kernel_framework.h

// ---------------------------------------------------------------------------
// Layers

// Run-time layer ids (FWPS_LAYER_*) of the layers the kernel side serves.
inline constexpr std::uint16_t FWPS_LAYER_INBOUND_TRANSPORT_V4 = 12;
inline constexpr std::uint16_t FWPS_LAYER_INBOUND_TRANSPORT_V4_DISCARD = 13;
inline constexpr std::uint16_t FWPS_LAYER_INBOUND_TRANSPORT_V6 = 14;
inline constexpr std::uint16_t FWPS_LAYER_INBOUND_TRANSPORT_V6_DISCARD = 15;
inline constexpr std::uint16_t FWPS_LAYER_OUTBOUND_TRANSPORT_V4 = 16;
inline constexpr std::uint16_t FWPS_LAYER_OUTBOUND_TRANSPORT_V6 = 18;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_LISTEN_V4 = 40;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_LISTEN_V6 = 42;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4 = 44;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD = 45;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V6 = 46;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V6_DISCARD = 47;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_CONNECT_V4 = 48;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_CONNECT_V4_DISCARD = 49;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_CONNECT_V6 = 50;
inline constexpr std::uint16_t FWPS_LAYER_ALE_AUTH_CONNECT_V6_DISCARD = 51;
inline constexpr std::uint16_t kUnknownRuntimeLayer = 0xFFFF;

// The FWPS_LAYER_* id of a management layer key; kUnknownRuntimeLayer for
// a key not listed above.
std::uint16_t RuntimeLayerId(const Guid& layerKey);

// ---------------------------------------------------------------------------
// Classify metadata (FWPS_INCOMING_METADATA_VALUES0)

// FWPS_METADATA_FIELD_*: which members of IncomingMetadataValues are set.
inline constexpr std::uint32_t FWPS_METADATA_FIELD_DISCARD_REASON = 0x00000001;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_FLOW_HANDLE = 0x00000002;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_IP_HEADER_SIZE = 0x00000004;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_TRANSPORT_HEADER_SIZE = 0x00000008;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_PROCESS_PATH = 0x00000010;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_TOKEN = 0x00000020;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_PROCESS_ID = 0x00000040;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_SYSTEM_FLAGS = 0x00000080;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_RESERVED = 0x00000100;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_SOURCE_INTERFACE_INDEX = 0x00000200;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_DESTINATION_INTERFACE_INDEX = 0x00000400;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_ICMP_ID_AND_SEQUENCE = 0x00000800;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_COMPARTMENT_ID = 0x00001000;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_FRAGMENT_DATA = 0x00002000;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_PATH_MTU = 0x00004000;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_COMPLETION_HANDLE = 0x00008000;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_TRANSPORT_ENDPOINT_HANDLE = 0x00010000;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_TRANSPORT_CONTROL_DATA = 0x00020000;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_REMOTE_SCOPE_ID = 0x00040000;
inline constexpr std::uint32_t FWPS_METADATA_FIELD_PACKET_DIRECTION = 0x00080000;

// FWPS_DISCARD_MODULE0.
inline constexpr std::uint32_t FWPS_DISCARD_MODULE_NETWORK = 0;
inline constexpr std::uint32_t FWPS_DISCARD_MODULE_TRANSPORT = 1;
inline constexpr std::uint32_t FWPS_DISCARD_MODULE_GENERAL = 2;

// FWPS_GENERAL_DISCARD_REASON: the general module's reason when a filter
// dropped the packet (its id is in `filterId`).
inline constexpr std::uint32_t FWPS_DISCARD_FIREWALL_POLICY = 0;

// FWP_DIRECTION.
inline constexpr std::uint32_t FWP_DIRECTION_OUTBOUND = 0;
inline constexpr std::uint32_t FWP_DIRECTION_INBOUND = 1;

// FWP_BYTE_BLOB. Points into the classify's own storage.
struct FwpByteBlob {
  std::uint32_t size = 0;
  const std::uint8_t* data = nullptr;
};

// FWPS_DISCARD_METADATA0.
struct DiscardMetadata {
  std::uint32_t discardModule = 0;  // FWPS_DISCARD_MODULE_*
  std::uint32_t discardReason = 0;
  std::uint64_t filterId = 0;       // the filter that dropped it, 0 when none did
};

// A pendable operation's handle as the metadata carries it (valid only
// during the classify that carries it).
using CompletionHandle = std::uint64_t;

// FWPS_INCOMING_METADATA_VALUES0. A member is meaningful only when its
// FWPS_METADATA_FIELD_* bit is set in `currentMetadataValues`. Valid for the
// duration of the classify; `processPath` points into it (the device-form
// path in lower case, UTF-16LE, with its terminator, e.g.
// "\device\harddiskvolume3\windows\system32\svchost.exe").
struct IncomingMetadataValues {
  std::uint32_t currentMetadataValues = 0;
  std::uint32_t flags = 0;  // FWPS_METADATA_FIELD_SYSTEM_FLAGS
  DiscardMetadata discardMetadata;
  std::uint64_t flowHandle = 0;
  std::uint32_t ipHeaderSize = 0;
  std::uint32_t transportHeaderSize = 0;
  const FwpByteBlob* processPath = nullptr;
  std::uint64_t processId = 0;
  std::uint32_t sourceInterfaceIndex = 0;
  std::uint32_t sourceSubInterfaceIndex = 0;
  std::uint32_t destinationInterfaceIndex = 0;
  std::uint32_t destinationSubInterfaceIndex = 0;
  std::uint32_t compartmentId = 0;
  CompletionHandle completionHandle = 0;
  std::uint64_t transportEndpointHandle = 0;
  std::uint32_t packetDirection = 0;  // FWP_DIRECTION_*
};

// True when every bit of `field` is set.
inline bool HasMetadata(const IncomingMetadataValues* meta, std::uint32_t field) {
  return meta != nullptr && (meta->currentMetadataValues & field) == field;
}

// ---------------------------------------------------------------------------
// Packets (NET_BUFFER_LIST and NET_BUFFER)

// NET_BUFFER: one packet's bytes. The packet lies in `storage[0..capacity)`;
// its data begins at `dataOffset` and runs `dataLength` bytes. Bytes before
// the data start (the headers at the transport layers) are there to retreat
// over. Storage belongs to the list that holds the buffer.
struct NetBuffer {
  NetBuffer* next = nullptr;
  std::uint32_t dataOffset = 0;
  std::uint32_t dataLength = 0;  // NET_BUFFER_DATA_LENGTH
  std::uint8_t* storage = nullptr;
  std::uint32_t capacity = 0;
};

struct PacketRecord;  // the kernel side's bookkeeping of a list

// NET_BUFFER_LIST. `status` is the injection's result when its completion
// routine runs. `platform` is the kernel side's: do not touch.
struct NetBufferList {
  NetBufferList* next = nullptr;
  NetBuffer* firstNetBuffer = nullptr;
  NTSTATUS status = STATUS_SUCCESS;
  PacketRecord* platform = nullptr;
};

// NET_BUFFER_LIST_FIRST_NB, NET_BUFFER_NEXT_NB, NET_BUFFER_LIST_NEXT_NBL,
// NET_BUFFER_DATA_LENGTH.
inline NetBuffer* FirstNetBuffer(const NetBufferList* list) { return list->firstNetBuffer; }
inline NetBuffer* NextNetBuffer(const NetBuffer* buffer) { return buffer->next; }
inline NetBufferList* NextNetBufferList(const NetBufferList* list) { return list->next; }
inline std::uint32_t NetBufferDataLength(const NetBuffer* buffer) { return buffer->dataLength; }
// The first data byte.
inline std::uint8_t* NetBufferData(const NetBuffer* buffer) { return buffer->storage + buffer->dataOffset; }

// NdisRetreatNetBufferDataStart: moves the data start back by `bytes`
// (the length grows). STATUS_INSUFFICIENT_RESOURCES when fewer bytes lie
// before the data start (nothing changes).
NTSTATUS RetreatNetBufferDataStart(NetBuffer* buffer, std::uint32_t bytes);
// NdisAdvanceNetBufferDataStart: moves it forward (the length shrinks).
// Advancing past the data's end is a bug check.
void AdvanceNetBufferDataStart(NetBuffer* buffer, std::uint32_t bytes);

// ---------------------------------------------------------------------------
// Callouts (FWPS_CALLOUT2, FwpsCalloutRegister2, FwpsCalloutUnregisterByKey0)

// FWPS_CALLOUT_CLASSIFY_FN2. `classifyContext` is the platform's (not
// null); `filter` is the filter that invoked the callout; `flowContext` the
// context associated with the classify's flow at this layer for this callout
// (0 when none); `layerData` the packet list at the packet layers (transport
// layers, receive-accept, inbound transport discard), else null.
using ClassifyFn = void (*)(const WfpClassifyRequest* inFixedValues, const IncomingMetadataValues* inMetaValues,
                            NetBufferList* layerData, const void* classifyContext, const WfpClassifyFilter* filter,
                            std::uint64_t flowContext, WfpClassifyOut* classifyOut);
// FWPS_CALLOUT_NOTIFY_FN2: before a filter naming the callout is added
// (an error status refuses the filter: FWP_E_CALLOUT_NOTIFICATION_FAILED
// to the adder) and after one is deleted.
using NotifyFn = NTSTATUS (*)(WfpNotifyType notifyType, const Guid* filterKey, const WfpClassifyFilter* filter);
// FWPS_CALLOUT_FLOW_DELETE_NOTIFY_FN0: the flow's context at this layer and
// callout ends (the flow was deleted, the context removed, or the callout's
// flows torn down).
using FlowDeleteFn = void (*)(const Guid& layerKey, std::uint32_t calloutId, std::uint64_t flowContext);

// FWPS_CALLOUT2.
struct CalloutRegistration {
  Guid calloutKey;
  std::uint32_t flags = 0;
  ClassifyFn classifyFn = nullptr;
  NotifyFn notifyFn = nullptr;          // null: every filter is accepted
  FlowDeleteFn flowDeleteFn = nullptr;  // null: flow contexts cannot be associated
};

// FwpsCalloutRegister2: the callout's functions serve every filter that
// names its key from now on. `calloutId` receives the run-time id (the
// kernel side's own numbering, from 1, the lowest free one). Errors:
// STATUS_INVALID_PARAMETER (no device object or classify function),
// STATUS_FWP_ALREADY_EXISTS (the key is registered), an injected fault.
NTSTATUS CalloutRegister(DeviceObject* deviceObject, const CalloutRegistration* callout, std::uint32_t* calloutId);

// FwpsCalloutUnregisterByKey0. STATUS_DEVICE_BUSY while a classify of the
// callout runs or a flow context is still associated with it (nothing
// changes; retry later); STATUS_FWP_CALLOUT_NOT_FOUND when the key is not
// registered. On success no function of the callout runs any more, and the
// engine treats its filters as naming an unregistered callout.
NTSTATUS CalloutUnregisterByKey(const Guid* calloutKey);

// ---------------------------------------------------------------------------
// Pending and completing (FwpsPendOperation0 / FwpsCompleteOperation0)

struct PendedOperation;
using CompletionContext = PendedOperation*;

// Pends the classify's operation (the connection waits) from inside the
// classify whose metadata carries `completionHandle`; `completionContext`
// receives the context for CompleteOperation. The classify should answer
// BLOCK with FWPS_CLASSIFY_OUT_FLAG_ABSORB. STATUS_INVALID_PARAMETER for a
// handle that is not the current classify's (or was pended already), an
// injected fault.
NTSTATUS PendOperation(CompletionHandle completionHandle, CompletionContext* completionContext);

// Ends a pended operation once. The engine then reauthorizes the
// connection on its worker thread: a classify at the same layer with the
// original metadata (without a completion handle), FLAGS with
// FWP_CONDITION_FLAG_IS_REAUTHORIZE and ALE_REAUTH_REASON
// FWP_CONDITION_REAUTHORIZE_REASON_CLASSIFY_COMPLETION; PERMIT lets the
// connection proceed. For a received connection, `netBufferList` hands back
// the clone the driver will reinject: the connection then also proceeds if
// that clone, injected with InjectTransportReceiveAsync, is permitted.
// Null: nothing comes back.
void CompleteOperation(CompletionContext completionContext, NetBufferList* netBufferList);

// ---------------------------------------------------------------------------
// Injection (FwpsInjectionHandleCreate0 ... FwpsInjectTransportReceiveAsync0)

struct InjectionObject;
using InjectionHandle = InjectionObject*;

// FWPS_INJECTION_TYPE_*.
inline constexpr std::uint32_t FWPS_INJECTION_TYPE_STREAM = 0x00000001;
inline constexpr std::uint32_t FWPS_INJECTION_TYPE_FORWARD = 0x00000002;
inline constexpr std::uint32_t FWPS_INJECTION_TYPE_TRANSPORT = 0x00000004;
inline constexpr std::uint32_t FWPS_INJECTION_TYPE_NETWORK = 0x00000008;

// FWPS_PACKET_INJECTION_STATE.
enum class PacketInjectionState : std::uint32_t {
  NotInjected = 0,               // FWPS_PACKET_NOT_INJECTED
  InjectedBySelf = 1,            // FWPS_PACKET_INJECTED_BY_SELF
  InjectedByOther = 2,           // FWPS_PACKET_INJECTED_BY_OTHER
  PreviouslyInjectedBySelf = 3,  // FWPS_PACKET_PREVIOUSLY_INJECTED_BY_SELF
};

// FwpsInjectionHandleCreate0: `addressFamily` kAfUnspec, kAfInet or kAfInet6
// (platform/ip_adapters.h); `flags` FWPS_INJECTION_TYPE_TRANSPORT (the only type
// served; others STATUS_NOT_SUPPORTED). STATUS_INVALID_PARAMETER for another
// family or no out pointer; an injected fault.
NTSTATUS InjectionHandleCreate(std::uint16_t addressFamily, std::uint32_t flags, InjectionHandle* injectionHandle);
// FwpsInjectionHandleDestroy0. STATUS_INVALID_HANDLE for an unknown handle;
// a bug check while injections through it are in flight.
NTSTATUS InjectionHandleDestroy(InjectionHandle injectionHandle);

// FwpsQueryPacketInjectionState0: whether `netBufferList` was injected
// through `injectionHandle` (InjectedBySelf; PreviouslyInjectedBySelf for a
// clone of such a list), through another handle (InjectedByOther) or not at
// all. `injectionContext`, when given, receives the context the injection
// passed.
PacketInjectionState QueryPacketInjectionState(InjectionHandle injectionHandle, const NetBufferList* netBufferList,
                                               void** injectionContext);

// FwpsAllocateCloneNetBufferList0: a new list with the same net buffers'
// bytes, data start and length as `original` has them now (the caller owns
// it until it frees it or an injection completes it). `flags` must be 0.
// STATUS_INVALID_PARAMETER without a list or out pointer;
// STATUS_INSUFFICIENT_RESOURCES or an injected fault.
NTSTATUS AllocateCloneNetBufferList(NetBufferList* original, std::uint32_t flags, NetBufferList** clone);
// FwpsFreeCloneNetBufferList0. `flags` must be 0.
void FreeCloneNetBufferList(NetBufferList* clone, std::uint32_t flags);

// FWPS_INJECT_COMPLETE0: runs once per accepted injection, on the kernel
// side's worker thread at DISPATCH_LEVEL (`dispatchLevel` true), with the
// list's `status` set; the list is the caller's again.
using InjectCompleteFn = void (*)(void* context, NetBufferList* netBufferList, bool dispatchLevel);

// FwpsInjectTransportReceiveAsync0: queues the list (one the caller owns,
// a clone here) as received transport data of `addressFamily` on the given
// compartment and interfaces. The simulated network delivers it later on
// the worker thread: it classifies again at the receive-accept layer with
// the list marked injected (QueryPacketInjectionState: InjectedBySelf), then
// runs `completionFn`. STATUS_INVALID_PARAMETER (unknown handle, no list or
// routine, `flags`/`reserved` not 0), an injected fault: nothing is queued
// and the routine does not run.
NTSTATUS InjectTransportReceiveAsync(InjectionHandle injectionHandle, void* injectionContext, void* reserved,
                                     std::uint32_t flags, std::uint16_t addressFamily, std::uint32_t compartmentId,
                                     std::uint32_t interfaceIndex, std::uint32_t subInterfaceIndex,
                                     NetBufferList* netBufferList, InjectCompleteFn completionFn,
                                     void* completionContext);

// ---------------------------------------------------------------------------
// Flow contexts (FwpsFlowAssociateContext0 / FwpsFlowRemoveContext0)

// Associates `flowContext` with the flow `flowId` (the metadata's flow
// handle) at `layerKey` for the callout. Its transport-layer classifies then
// receive it, and the callout's flow-delete function runs once when it ends.
// STATUS_INVALID_PARAMETER (unknown or deleted flow, callout not registered
// or without a flow-delete function), STATUS_OBJECT_NAME_COLLISION (one is
// associated already), an injected fault.
NTSTATUS FlowAssociateContext(std::uint64_t flowId, const Guid& layerKey, std::uint32_t calloutId,
                              std::uint64_t flowContext);
// Removes it and runs the callout's flow-delete function before returning
// (on this thread; not while holding a lock the function takes), once no
// classify that was handed one of the flow's contexts still runs (the
// platform never deletes a context under a running classify; a classify must
// not remove its own flow's context). STATUS_NOT_FOUND when no context is
// associated there.
NTSTATUS FlowRemoveContext(std::uint64_t flowId, const Guid& layerKey, std::uint32_t calloutId);

// ---------------------------------------------------------------------------
// Management calls in kernel mode (FwpmBfeStateGet0, FwpmEngineOpen0 ...)
// on the installed engine. Answers: STATUS_SUCCESS, or the engine's FWP_E_*
// error as its STATUS_FWP_* code (0xC022xxxx for 0x8032xxxx),
// E_INVALIDARG as STATUS_INVALID_PARAMETER, ERROR_INVALID_HANDLE as
// STATUS_INVALID_HANDLE, anything else as STATUS_UNSUCCESSFUL.

// RPC_C_AUTHN_* accepted by EngineOpen.
inline constexpr std::uint32_t RPC_C_AUTHN_WINNT = 10;
inline constexpr std::uint32_t RPC_C_AUTHN_DEFAULT = 0xFFFFFFFF;

// The HRESULT-to-NTSTATUS mapping above.
NTSTATUS NtStatusFromWfpResult(HRESULT result);

// FwpmBfeStateGet0: FWPM_SERVICE_RUNNING with an engine installed (unless a
// test set another state), else FWPM_SERVICE_STOPPED.
std::uint32_t BfeStateGet();
// FwpmEngineOpen0 without a server name: `authnService` RPC_C_AUTHN_WINNT or
// RPC_C_AUTHN_DEFAULT (else STATUS_INVALID_PARAMETER); `session` may be null
// (a plain session).
NTSTATUS EngineOpen(std::uint32_t authnService, const WfpSessionOptions* session, WfpHandle* engineHandle);
NTSTATUS EngineClose(WfpHandle engineHandle);
NTSTATUS ProviderAdd(WfpHandle engineHandle, const WfpProvider* provider);
NTSTATUS SubLayerAdd(WfpHandle engineHandle, const WfpSublayer* subLayer);
NTSTATUS CalloutAdd(WfpHandle engineHandle, const WfpCallout* callout, std::uint32_t* id);
NTSTATUS FilterAdd(WfpHandle engineHandle, const WfpFilter* filter, std::uint64_t* id);

// ---------------------------------------------------------------------------
// Fault names of the calls that can fail.
namespace wfpk_fault {
inline constexpr std::string_view kCalloutRegister = "wfpk.callout.register";
inline constexpr std::string_view kPendOperation = "wfpk.operation.pend";
inline constexpr std::string_view kInjectionHandleCreate = "wfpk.injection.create";
inline constexpr std::string_view kCloneNetBufferList = "wfpk.nbl.clone";
inline constexpr std::string_view kInjectTransportReceive = "wfpk.inject.receive";
inline constexpr std::string_view kFlowAssociateContext = "wfpk.flow.associate";
}  // namespace wfpk_fault

// ---------------------------------------------------------------------------
// Installing the engine

class KernelWfpState;  // the kernel side's state (kernel_wfp.cc)

// Gives the kernel side `engine` for the scope. At most one at a time (a
// second is a logic error, thrown). The destructor waits for queued
// reauthorizations and injections to finish; callouts still registered then
// are unregistered (a driver should have done so: tests can check
// RegisteredCallouts() before). The engine must outlive the scope.
class ScopedFilteringEngine {
 public:
  explicit ScopedFilteringEngine(FilteringEngine& engine);
  ~ScopedFilteringEngine();
  ScopedFilteringEngine(const ScopedFilteringEngine&) = delete;
  ScopedFilteringEngine& operator=(const ScopedFilteringEngine&) = delete;

  FilteringEngine& Engine() const;

  // What BfeStateGet answers from now on (FWPM_SERVICE_*), for tests.
  void SetServiceState(std::uint32_t state);
  // Returns once every reauthorization and injection queued so far has been
  // delivered and its completion routine has run. Not from a callout.
  void WaitForWorkerIdle();

  // For tests: what is live now.
  std::size_t RegisteredCallouts() const;
  std::size_t PendedOperations() const;  // pended and not yet completed
  std::size_t LiveClones() const;        // allocated and not yet freed
  std::size_t InjectionHandles() const;
  std::size_t AssociatedFlowContexts() const;

 private:
  KernelWfpState* state_;
};

}  // namespace quill::platform::kernel
