#include "driver/wfp_registration.h"

#include "driver/callout_table.h"
#include "driver/control_device.h"
#include "driver/discard_ring.h"
#include "driver/held_requests.h"
#include "driver/reinjection.h"
#include "driver/traffic_lookup.h"
#include "driver/verdict_cache.h"
#include "driver/worker.h"
#include "platform/ip_adapters.h"
#include "quilldrv/wfp_contract.h"

namespace quill::drv {

namespace {

using namespace quill::platform;

constexpr std::int64_t kUnregisterRetry = 1'000'000;  // 100 ms in 100-ns units

NTSTATUS AcceptExisting(NTSTATUS status) { return status == STATUS_FWP_ALREADY_EXISTS ? STATUS_SUCCESS : status; }

// The order of registration and unregistration.
using CalloutGroup = std::span<CalloutRow> (*)();
constexpr CalloutGroup kRegistrationOrder[] = {AggregateCallouts, AskCallouts, TransportCallouts, DiscardCallouts};

NTSTATUS RegisterCallouts(kernel::DeviceObject* device) {
  for (CalloutGroup group : kRegistrationOrder) {
    for (CalloutRow& row : group()) {
      const kernel::CalloutRegistration registration{row.calloutKey, 0, row.classify, row.notify, row.flowDelete};
      std::uint32_t id = 0;
      NTSTATUS status = kernel::CalloutRegister(device, &registration, &id);
      if (!NtSuccess(status)) return status;
      kernel::InterlockedExchange(row.runtimeId, id);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS OpenSessions(DriverState& driver) {
  NTSTATUS status = kernel::EngineOpen(kernel::RPC_C_AUTHN_WINNT, nullptr, &driver.plainSession);
  if (!NtSuccess(status)) return status;
  WfpSessionOptions dynamic;
  dynamic.flags = FWPM_SESSION_FLAG_DYNAMIC;
  return kernel::EngineOpen(kernel::RPC_C_AUTHN_WINNT, &dynamic, &driver.dynamicSession);
}

NTSTATUS AddProviderAndSublayer(WfpHandle session) {
  WfpProvider provider;
  provider.providerKey = QUILL_PROVIDER_KEY;
  provider.displayData = {u"Quillmarrow", u"Quillmarrow WFP provider"};
  provider.flags = FWPM_PROVIDER_FLAG_PERSISTENT;
  NTSTATUS status = AcceptExisting(kernel::ProviderAdd(session, &provider));
  if (!NtSuccess(status)) return status;
  WfpSublayer sublayer;
  sublayer.subLayerKey = QUILL_SUBLAYER_KEY;
  sublayer.displayData = {u"Quillmarrow AppFw", u"Quillmarrow application firewall sublayer"};
  sublayer.flags = FWPM_SUBLAYER_FLAG_PERSISTENT;
  sublayer.providerKey = QUILL_PROVIDER_KEY;
  sublayer.weight = QUILL_SUBLAYER_WEIGHT;
  return AcceptExisting(kernel::SubLayerAdd(session, &sublayer));
}

NTSTATUS AddDriverFilters(WfpHandle session) {
  for (auto rows : {AggregateCallouts(), TransportCallouts(), DiscardCallouts()}) {
    for (const CalloutRow& row : rows) {
      NTSTATUS status = AddCalloutAndFilter(session, &row.layerKey, &row.calloutKey, row.name, row.description,
                                            row.filterWeight, FWP_ACTION_CALLOUT_INSPECTION);
      if (!NtSuccess(status)) return status;
    }
  }
  return STATUS_SUCCESS;
}

// Registration after the worker runs; any failure is torn down by the caller.
NTSTATUS RegisterInEngine(DriverState& driver) {
  kernel::DeviceObject* device = GetControlDeviceObject();
  if (device == nullptr || kernel::BfeStateGet() != FWPM_SERVICE_RUNNING) return STATUS_DEVICE_NOT_READY;
  NTSTATUS status =
      kernel::InjectionHandleCreate(kAfUnspec, kernel::FWPS_INJECTION_TYPE_TRANSPORT, &driver.injectionHandle);
  if (!NtSuccess(status)) return status;
  status = RegisterCallouts(device);
  if (NtSuccess(status)) status = OpenSessions(driver);
  if (NtSuccess(status)) status = AddProviderAndSublayer(driver.plainSession);
  if (NtSuccess(status)) status = AddDriverFilters(driver.dynamicSession);
  return status;
}

void StopWorker(DriverState& driver) {
  if (driver.workerThread == nullptr) return;
  SetFlag(driver.workerStop, true);
  driver.workerEvent.Set();
  kernel::WaitForSingleObject(kernel::ThreadObject(driver.workerThread), std::nullopt);
  kernel::CloseSystemThreadHandle(driver.workerThread);
  driver.workerThread = nullptr;
}

// Live flows give their platform flow context back (its flow-delete callback
// drops the platform's reference), then the table's reference goes; closed
// flows only hold the table's.
void DetachFlows(DriverState& driver) {
  kernel::ListEntry live, closed;
  kernel::InitializeListHead(&live);
  kernel::InitializeListHead(&closed);
  {
    kernel::SpinLockGuard lock(driver.traffic.lock);
    DetachAllFlowsLocked(&live, &closed);
  }
  for (kernel::ListEntry* at = live.flink; at != &live; at = at->flink) {
    FlowEntry* flow = FlowOfLink(at);
    const CalloutRow* transport = FindTransportRow(flow->key.direction, flow->key.ipVersion);
    const std::uint32_t calloutId = transport == nullptr ? 0 : RuntimeId(*transport);
    if (calloutId != 0) kernel::FlowRemoveContext(flow->flowId, transport->layerKey, calloutId);
  }
  ReleaseFlowList(&live);
  ReleaseFlowList(&closed);
}

void CloseSession(WfpHandle& session) {
  if (session == 0) return;
  kernel::EngineClose(session);
  session = 0;
}

// A callout the platform still uses is retried every 100 ms until it lets go.
void UnregisterCallouts() {
  for (CalloutGroup group : kRegistrationOrder) {
    for (CalloutRow& row : group()) {
      if (RuntimeId(row) == 0) continue;
      for (;;) {
        const NTSTATUS status = kernel::CalloutUnregisterByKey(&row.calloutKey);
        if (NtSuccess(status) || status == STATUS_FWP_CALLOUT_NOT_FOUND) break;
        kernel::KernelEvent never;
        never.Initialize(kernel::KernelEvent::Type::Notification, false);
        kernel::WaitForSingleObject(never, kUnregisterRetry);
      }
      kernel::InterlockedExchange(row.runtimeId, 0u);
    }
  }
}

}  // namespace

NTSTATUS RegisterWfpObjects() {
  DriverState& driver = Driver();
  if (driver.registered) return STATUS_SUCCESS;
  SetFlag(driver.stopping, false);
  if (driver.workerThread == nullptr) {
    SetFlag(driver.workerStop, false);
    NTSTATUS status = kernel::CreateSystemThread(WorkerThread, nullptr, &driver.workerThread);
    if (!NtSuccess(status)) {
      UnregisterWfpObjects();
      return status;
    }
  }
  NTSTATUS status = RegisterInEngine(driver);
  if (!NtSuccess(status)) {
    UnregisterWfpObjects();
    return status;
  }
  driver.registered = 1;
  return STATUS_SUCCESS;
}

void UnregisterWfpObjects() {
  DriverState& driver = Driver();
  SetFlag(driver.stopping, true);
  SetFlag(driver.serviceConnected, false);
  StopWorker(driver);
  if (driver.initialized) {
    CompleteAllPendingAsk();
    VerdictCacheClear();
    DetachFlows(driver);
  }
  CloseSession(driver.dynamicSession);
  CloseSession(driver.plainSession);
  UnregisterCallouts();
  if (driver.injectionHandle != nullptr) {
    WaitForReinjections();
    kernel::InjectionHandleDestroy(driver.injectionHandle);
    driver.injectionHandle = nullptr;
  }
  if (driver.initialized) {
    FreeTrafficTables();
    DiscardRingClear();
  }
  driver.registered = 0;
  kernel::InterlockedExchange(driver.held.count, 0);
}

NTSTATUS AddCalloutAndFilter(WfpHandle session, const Guid* layerKey, const Guid* calloutKey, const char16_t* name,
                             const char16_t* description, std::uint8_t weight, std::uint32_t actionType) {
  if (session == 0 || layerKey == nullptr || calloutKey == nullptr || name == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const WfpDisplayData display{name, description == nullptr ? u"" : description};
  WfpCallout callout;
  callout.calloutKey = *calloutKey;
  callout.displayData = display;
  callout.providerKey = QUILL_PROVIDER_KEY;
  callout.applicableLayer = *layerKey;
  NTSTATUS status = AcceptExisting(kernel::CalloutAdd(session, &callout, nullptr));
  if (!NtSuccess(status)) return status;
  WfpFilter filter;
  filter.displayData = display;
  filter.providerKey = QUILL_PROVIDER_KEY;
  filter.layerKey = *layerKey;
  filter.subLayerKey = QUILL_SUBLAYER_KEY;
  filter.weight = WfpValue::Uint8(weight);
  filter.action = {actionType, *calloutKey};
  return AcceptExisting(kernel::FilterAdd(session, &filter, nullptr));
}

}  // namespace quill::drv
