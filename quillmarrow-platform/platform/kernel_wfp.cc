#include "platform/kernel_wfp.h"

#include "platform/kernel_bugcheck.h"
#include "platform/kernel_irql.h"
#include "platform/kernel_wfp_state.h"

namespace quill::platform::kernel {

namespace {

void RequirePassive(std::string_view call) {
  if (CurrentIrql() > PASSIVE_LEVEL) BugCheck(IRQL_NOT_LESS_OR_EQUAL, call);
}

}  // namespace

// ---------------------------------------------------------------------------
// Layers and packets

std::uint16_t RuntimeLayerId(const Guid& key) {
  struct Entry {
    const Guid* key;
    std::uint16_t id;
  };
  static const Entry kTable[] = {
      {&FWPM_LAYER_INBOUND_TRANSPORT_V4, FWPS_LAYER_INBOUND_TRANSPORT_V4},
      {&FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD, FWPS_LAYER_INBOUND_TRANSPORT_V4_DISCARD},
      {&FWPM_LAYER_INBOUND_TRANSPORT_V6, FWPS_LAYER_INBOUND_TRANSPORT_V6},
      {&FWPM_LAYER_INBOUND_TRANSPORT_V6_DISCARD, FWPS_LAYER_INBOUND_TRANSPORT_V6_DISCARD},
      {&FWPM_LAYER_OUTBOUND_TRANSPORT_V4, FWPS_LAYER_OUTBOUND_TRANSPORT_V4},
      {&FWPM_LAYER_OUTBOUND_TRANSPORT_V6, FWPS_LAYER_OUTBOUND_TRANSPORT_V6},
      {&FWPM_LAYER_ALE_AUTH_LISTEN_V4, FWPS_LAYER_ALE_AUTH_LISTEN_V4},
      {&FWPM_LAYER_ALE_AUTH_LISTEN_V6, FWPS_LAYER_ALE_AUTH_LISTEN_V6},
      {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4},
      {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD, FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD},
      {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V6},
      {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6_DISCARD, FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V6_DISCARD},
      {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWPS_LAYER_ALE_AUTH_CONNECT_V4},
      {&FWPM_LAYER_ALE_AUTH_CONNECT_V4_DISCARD, FWPS_LAYER_ALE_AUTH_CONNECT_V4_DISCARD},
      {&FWPM_LAYER_ALE_AUTH_CONNECT_V6, FWPS_LAYER_ALE_AUTH_CONNECT_V6},
      {&FWPM_LAYER_ALE_AUTH_CONNECT_V6_DISCARD, FWPS_LAYER_ALE_AUTH_CONNECT_V6_DISCARD},
  };
  for (const Entry& e : kTable)
    if (*e.key == key) return e.id;
  return kUnknownRuntimeLayer;
}

NTSTATUS RetreatNetBufferDataStart(NetBuffer* buffer, std::uint32_t bytes) {
  if (buffer->dataOffset < bytes) return STATUS_INSUFFICIENT_RESOURCES;
  buffer->dataOffset -= bytes;
  buffer->dataLength += bytes;
  return STATUS_SUCCESS;
}

void AdvanceNetBufferDataStart(NetBuffer* buffer, std::uint32_t bytes) {
  if (bytes > buffer->dataLength) WfpMisuse("NdisAdvanceNetBufferDataStart past the end of the data");
  buffer->dataOffset += bytes;
  buffer->dataLength -= bytes;
}

// ---------------------------------------------------------------------------
// The calls

NTSTATUS CalloutRegister(DeviceObject* deviceObject, const CalloutRegistration* callout, std::uint32_t* calloutId) {
  RequirePassive("FwpsCalloutRegister2 above PASSIVE_LEVEL");
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  if (deviceObject == nullptr || callout == nullptr || callout->classifyFn == nullptr || calloutId == nullptr)
    return STATUS_INVALID_PARAMETER;
  if (NTSTATUS fault = InjectedKernelFault(wfpk_fault::kCalloutRegister); fault != STATUS_SUCCESS) return fault;
  return state->Register(*callout, calloutId);
}

NTSTATUS CalloutUnregisterByKey(const Guid* calloutKey) {
  RequirePassive("FwpsCalloutUnregisterByKey0 above PASSIVE_LEVEL");
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  if (calloutKey == nullptr) return STATUS_INVALID_PARAMETER;
  return state->Unregister(*calloutKey);
}

NTSTATUS PendOperation(CompletionHandle completionHandle, CompletionContext* completionContext) {
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  return state->Pend(completionHandle, completionContext);
}

void CompleteOperation(CompletionContext completionContext, NetBufferList* netBufferList) {
  auto state = KernelWfpState::Current();
  if (state == nullptr) WfpMisuse("FwpsCompleteOperation0 without a filtering engine");
  state->Complete(completionContext, netBufferList);
}

NTSTATUS InjectionHandleCreate(std::uint16_t addressFamily, std::uint32_t flags, InjectionHandle* injectionHandle) {
  RequirePassive("FwpsInjectionHandleCreate0 above PASSIVE_LEVEL");
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  if (injectionHandle == nullptr || (addressFamily != kAfUnspec && addressFamily != kAfInet && addressFamily != kAfInet6))
    return STATUS_INVALID_PARAMETER;
  if (flags != FWPS_INJECTION_TYPE_TRANSPORT) return STATUS_NOT_SUPPORTED;
  if (NTSTATUS fault = InjectedKernelFault(wfpk_fault::kInjectionHandleCreate); fault != STATUS_SUCCESS) return fault;
  return state->CreateInjectionHandle(injectionHandle);
}

NTSTATUS InjectionHandleDestroy(InjectionHandle injectionHandle) {
  RequirePassive("FwpsInjectionHandleDestroy0 above PASSIVE_LEVEL");
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  return state->DestroyInjectionHandle(injectionHandle);
}

PacketInjectionState QueryPacketInjectionState(InjectionHandle injectionHandle, const NetBufferList* netBufferList,
                                               void** injectionContext) {
  auto state = KernelWfpState::Current();
  if (state == nullptr) return PacketInjectionState::NotInjected;
  return state->InjectionState(injectionHandle, netBufferList, injectionContext);
}

NTSTATUS AllocateCloneNetBufferList(NetBufferList* original, std::uint32_t flags, NetBufferList** clone) {
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  if (original == nullptr || clone == nullptr || flags != 0) return STATUS_INVALID_PARAMETER;
  return state->Clone(original, clone);
}

void FreeCloneNetBufferList(NetBufferList* clone, std::uint32_t flags) {
  auto state = KernelWfpState::Current();
  if (state == nullptr) WfpMisuse("FwpsFreeCloneNetBufferList0 without a filtering engine");
  if (flags != 0) WfpMisuse("FwpsFreeCloneNetBufferList0 with flags");
  state->FreeClone(clone);
}

NTSTATUS InjectTransportReceiveAsync(InjectionHandle injectionHandle, void* injectionContext, void* reserved,
                                     std::uint32_t flags, std::uint16_t addressFamily, std::uint32_t compartmentId,
                                     std::uint32_t interfaceIndex, std::uint32_t subInterfaceIndex,
                                     NetBufferList* netBufferList, InjectCompleteFn completionFn,
                                     void* completionContext) {
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  if (reserved != nullptr || flags != 0 || (addressFamily != kAfInet && addressFamily != kAfInet6))
    return STATUS_INVALID_PARAMETER;
  return state->InjectReceive(injectionHandle, injectionContext,
                              InjectedReceive{addressFamily, compartmentId, interfaceIndex, subInterfaceIndex},
                              netBufferList, completionFn, completionContext);
}

NTSTATUS FlowAssociateContext(std::uint64_t flowId, const Guid& layerKey, std::uint32_t calloutId,
                              std::uint64_t flowContext) {
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  return state->Associate(flowId, layerKey, calloutId, flowContext);
}

NTSTATUS FlowRemoveContext(std::uint64_t flowId, const Guid& layerKey, std::uint32_t calloutId) {
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  return state->RemoveContext(flowId, layerKey, calloutId);
}

// ---------------------------------------------------------------------------
// Management calls

NTSTATUS NtStatusFromWfpResult(HRESULT result) {
  const auto bits = static_cast<std::uint32_t>(result);
  if (result == S_OK) return STATUS_SUCCESS;
  if ((bits & 0xFFFF0000u) == 0x80320000u) return static_cast<NTSTATUS>(0xC0220000u | (bits & 0xFFFFu));
  if (result == E_INVALIDARG) return STATUS_INVALID_PARAMETER;
  if (result == HresultFromWin32(ERROR_INVALID_HANDLE) || result == static_cast<HRESULT>(ERROR_INVALID_HANDLE))
    return STATUS_INVALID_HANDLE;
  return STATUS_UNSUCCESSFUL;
}

namespace {

template <typename Call>
NTSTATUS Management(std::string_view name, Call call) {
  RequirePassive(name);
  auto state = KernelWfpState::Current();
  if (state == nullptr) return STATUS_DEVICE_NOT_READY;
  return NtStatusFromWfpResult(call(state->Engine()));
}

}  // namespace

std::uint32_t BfeStateGet() {
  auto state = KernelWfpState::Current();
  if (state == nullptr) return FWPM_SERVICE_STOPPED;
  return state->ServiceState();
}

NTSTATUS EngineOpen(std::uint32_t authnService, const WfpSessionOptions* session, WfpHandle* engineHandle) {
  if (engineHandle == nullptr || (authnService != RPC_C_AUTHN_WINNT && authnService != RPC_C_AUTHN_DEFAULT))
    return STATUS_INVALID_PARAMETER;
  return Management("FwpmEngineOpen0 above PASSIVE_LEVEL", [&](FilteringEngine& engine) {
    return engine.OpenSession(session != nullptr ? *session : WfpSessionOptions{}, *engineHandle);
  });
}

NTSTATUS EngineClose(WfpHandle engineHandle) {
  return Management("FwpmEngineClose0 above PASSIVE_LEVEL",
                    [&](FilteringEngine& engine) { return engine.CloseSession(engineHandle); });
}

NTSTATUS ProviderAdd(WfpHandle engineHandle, const WfpProvider* provider) {
  if (provider == nullptr) return STATUS_INVALID_PARAMETER;
  return Management("FwpmProviderAdd0 above PASSIVE_LEVEL",
                    [&](FilteringEngine& engine) { return engine.AddProvider(engineHandle, *provider); });
}

NTSTATUS SubLayerAdd(WfpHandle engineHandle, const WfpSublayer* subLayer) {
  if (subLayer == nullptr) return STATUS_INVALID_PARAMETER;
  return Management("FwpmSubLayerAdd0 above PASSIVE_LEVEL",
                    [&](FilteringEngine& engine) { return engine.AddSublayer(engineHandle, *subLayer); });
}

NTSTATUS CalloutAdd(WfpHandle engineHandle, const WfpCallout* callout, std::uint32_t* id) {
  if (callout == nullptr) return STATUS_INVALID_PARAMETER;
  return Management("FwpmCalloutAdd0 above PASSIVE_LEVEL",
                    [&](FilteringEngine& engine) { return engine.AddCallout(engineHandle, *callout, id); });
}

NTSTATUS FilterAdd(WfpHandle engineHandle, const WfpFilter* filter, std::uint64_t* id) {
  if (filter == nullptr) return STATUS_INVALID_PARAMETER;
  return Management("FwpmFilterAdd0 above PASSIVE_LEVEL",
                    [&](FilteringEngine& engine) { return engine.AddFilter(engineHandle, *filter, id); });
}

// ---------------------------------------------------------------------------
// The installer

ScopedFilteringEngine::ScopedFilteringEngine(FilteringEngine& engine) {
  auto state = std::make_shared<KernelWfpState>(engine);
  state_ = state.get();
  KernelWfpState::Install(std::move(state));
}

ScopedFilteringEngine::~ScopedFilteringEngine() {
  auto state = KernelWfpState::Current();
  state->WaitForWorkerIdle();
  state->StopWorker();
  state->UnregisterAll();
  KernelWfpState::Install(nullptr);
}

FilteringEngine& ScopedFilteringEngine::Engine() const { return state_->Engine(); }

void ScopedFilteringEngine::SetServiceState(std::uint32_t state) { state_->SetServiceState(state); }

void ScopedFilteringEngine::WaitForWorkerIdle() { state_->WaitForWorkerIdle(); }
std::size_t ScopedFilteringEngine::RegisteredCallouts() const { return state_->RegisteredCallouts(); }
std::size_t ScopedFilteringEngine::PendedOperations() const { return state_->PendedOperations(); }
std::size_t ScopedFilteringEngine::LiveClones() const { return state_->LiveClones(); }
std::size_t ScopedFilteringEngine::InjectionHandles() const { return state_->InjectionHandles(); }
std::size_t ScopedFilteringEngine::AssociatedFlowContexts() const { return state_->AssociatedFlowContexts(); }

}  // namespace quill::platform::kernel
