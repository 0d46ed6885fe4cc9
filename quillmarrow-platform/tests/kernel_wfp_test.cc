// The kernel side of the filtering engine driven through the simulated
// network with small test callouts.
#include "platform/kernel_wfp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/kernel_bugcheck.h"
#include "platform/kernel_framework.h"
#include "platform/kernel_irql.h"
#include "platform/kernel_wfp_state.h"
#include "platform/kernel_wfp_testing.h"
#include "platform/simulated_network.h"

namespace quill::platform::kernel {
namespace {

using namespace std::chrono_literals;

constexpr Guid kCalloutA{0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x90}};
constexpr Guid kCalloutB{0x7A3F8C1B, 0x2D5E, 0x4A9B, {0x8C, 0x4F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x91}};

// What one classify showed the callout.
struct ClassifyCall {
  const WfpClassifyRequest* values;
  const IncomingMetadataValues* meta;
  NetBufferList* data;
  std::uint64_t flowContext;
  WfpClassifyOut* out;

  std::uint64_t Number(const Guid& field) const {
    const WfpValue* v = FindIncomingValue(*values, field);
    return v != nullptr ? v->number : ~0ull;
  }
  void Answer(std::uint32_t action, bool absorb = false) const {
    out->actionType = action;
    if (action == FWP_ACTION_BLOCK) out->rights &= ~FWPS_RIGHT_ACTION_WRITE;
    if (absorb) out->flags |= FWPS_CLASSIFY_OUT_FLAG_ABSORB;
  }
};

std::function<void(const ClassifyCall&)> g_script[2];
std::mutex g_flowDeleteMutex;
std::vector<std::uint64_t> g_flowDeletes;  // contexts, guarded by g_flowDeleteMutex

template <int Slot>
void Classify(const WfpClassifyRequest* values, const IncomingMetadataValues* meta, NetBufferList* data,
              const void* context, const WfpClassifyFilter*, std::uint64_t flowContext, WfpClassifyOut* out) {
  EXPECT_NE(context, nullptr);
  EXPECT_EQ(CurrentIrql(), DISPATCH_LEVEL);
  if (g_script[Slot]) g_script[Slot](ClassifyCall{values, meta, data, flowContext, out});
}

void FlowDelete(const Guid&, std::uint32_t, std::uint64_t context) {
  std::lock_guard lock(g_flowDeleteMutex);
  g_flowDeletes.push_back(context);
}

class KernelWfpTest : public ::testing::Test {
 protected:
  KernelWfpTest() {
    network_.emplace();
    WfpSessionOptions dynamic;
    dynamic.flags = FWPM_SESSION_FLAG_DYNAMIC;
    EXPECT_EQ(EngineOpen(RPC_C_AUTHN_WINNT, &dynamic, &session_), STATUS_SUCCESS);
  }
  ~KernelWfpTest() override {
    network_.reset();
    // A reauthorization still queued would run a script being reset.
    installed_.WaitForWorkerIdle();
    EXPECT_EQ(EngineClose(session_), STATUS_SUCCESS);
    g_script[0] = g_script[1] = nullptr;
    g_flowDeletes.clear();
  }

  // Registers the slot's callout and gives it one filter at `layer`.
  std::uint32_t AddCallout(int slot, const Guid& layer, std::uint32_t action = FWP_ACTION_CALLOUT_UNKNOWN) {
    const Guid& key = slot == 0 ? kCalloutA : kCalloutB;
    CalloutRegistration registration{key, 0, slot == 0 ? &Classify<0> : &Classify<1>, nullptr, &FlowDelete};
    std::uint32_t id = 0;
    EXPECT_EQ(CalloutRegister(&device_, &registration, &id), STATUS_SUCCESS);
    WfpCallout callout;
    callout.calloutKey = key;
    callout.displayData.name = u"test callout";
    callout.applicableLayer = layer;
    EXPECT_EQ(CalloutAdd(session_, &callout, nullptr), STATUS_SUCCESS);
    WfpFilter filter;
    filter.displayData.name = u"test filter";
    filter.layerKey = layer;
    filter.action = {action, key};
    EXPECT_EQ(FilterAdd(session_, &filter, nullptr), STATUS_SUCCESS);
    return id;
  }

  static ConnectionRequest Request(ConnectionKind kind, std::string remote = "93.184.216.34") {
    ConnectionRequest r;
    r.kind = kind;
    r.endpoints = {4, 6, "192.168.1.10", 50000, std::move(remote), 443, 7, 2, 1};
    r.process.processId = 1234;
    r.process.devicePath = u"\\Device\\HarddiskVolume3\\Apps\\App.exe";
    r.process.userSid = "S-1-5-21-1-2-3-1001";
    r.firstPacketBytes = 100;
    return r;
  }

  std::vector<std::uint64_t> FlowDeletes() {
    std::lock_guard lock(g_flowDeleteMutex);
    return g_flowDeletes;
  }

  FilteringEngine engine_;
  ScopedFilteringEngine installed_{engine_};
  std::optional<SimulatedNetwork> network_;
  DeviceObject device_;
  WfpHandle session_ = 0;
};

TEST_F(KernelWfpTest, RegistrationGivesIdsAndManagementCallsAnswerNtStatus) {
  EXPECT_EQ(BfeStateGet(), FWPM_SERVICE_RUNNING);
  EXPECT_EQ(AddCallout(0, FWPM_LAYER_ALE_AUTH_CONNECT_V4), 1u);
  EXPECT_EQ(AddCallout(1, FWPM_LAYER_ALE_AUTH_CONNECT_V4), 2u);
  CalloutRegistration again{kCalloutA, 0, &Classify<0>, nullptr, nullptr};
  std::uint32_t id = 0;
  EXPECT_EQ(CalloutRegister(&device_, &again, &id), STATUS_FWP_ALREADY_EXISTS);
  EXPECT_EQ(CalloutRegister(nullptr, &again, &id), STATUS_INVALID_PARAMETER);

  EXPECT_EQ(CalloutUnregisterByKey(&kCalloutA), STATUS_SUCCESS);
  EXPECT_EQ(CalloutUnregisterByKey(&kCalloutA), STATUS_FWP_CALLOUT_NOT_FOUND);
  EXPECT_EQ(CalloutRegister(&device_, &again, &id), STATUS_SUCCESS);
  EXPECT_EQ(id, 1u);  // the lowest free id again
  EXPECT_EQ(installed_.RegisteredCallouts(), 2u);

  WfpFilter orphan;
  orphan.displayData.name = u"orphan";
  orphan.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  orphan.subLayerKey = Guid{1, 2, 3, {4}};
  orphan.action.type = FWP_ACTION_PERMIT;
  EXPECT_EQ(FilterAdd(session_, &orphan, nullptr), STATUS_FWP_SUBLAYER_NOT_FOUND);
  EXPECT_EQ(EngineClose(0xDEAD), STATUS_INVALID_HANDLE);

  installed_.SetServiceState(FWPM_SERVICE_STOPPED);
  EXPECT_EQ(BfeStateGet(), FWPM_SERVICE_STOPPED);
}

std::vector<WfpNotifyType> g_notifies;

NTSTATUS RefuseBlockFilters(WfpNotifyType type, const Guid*, const WfpClassifyFilter* filter) {
  g_notifies.push_back(type);
  return filter->rawContext == 0 ? STATUS_SUCCESS : STATUS_REVISION_MISMATCH;
}

TEST_F(KernelWfpTest, NotifyDecidesFilterAddsAndHearsDeletes) {
  CalloutRegistration registration{kCalloutA, 0, &Classify<0>, &RefuseBlockFilters, nullptr};
  std::uint32_t id = 0;
  ASSERT_EQ(CalloutRegister(&device_, &registration, &id), STATUS_SUCCESS);
  WfpCallout callout;
  callout.calloutKey = kCalloutA;
  callout.displayData.name = u"notified";
  callout.applicableLayer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  ASSERT_EQ(CalloutAdd(session_, &callout, nullptr), STATUS_SUCCESS);
  WfpFilter filter;
  filter.displayData.name = u"notified";
  filter.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  filter.action = {FWP_ACTION_CALLOUT_UNKNOWN, kCalloutA};
  filter.rawContext = 1;
  EXPECT_EQ(FilterAdd(session_, &filter, nullptr), STATUS_FWP_CALLOUT_NOTIFICATION_FAILED);
  filter.rawContext = 0;
  std::uint64_t filterId = 0;
  EXPECT_EQ(FilterAdd(session_, &filter, &filterId), STATUS_SUCCESS);
  EXPECT_EQ(engine_.DeleteFilterById(session_, filterId), S_OK);
  EXPECT_EQ(g_notifies,
            (std::vector<WfpNotifyType>{WfpNotifyType::AddFilter, WfpNotifyType::AddFilter, WfpNotifyType::DeleteFilter}));
  g_notifies.clear();
}

TEST_F(KernelWfpTest, UnregisterIsBusyWhileAClassifyRuns) {
  AddCallout(0, FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  g_script[0] = [&](const ClassifyCall& c) {
    entered.set_value();
    released.wait();
    c.Answer(FWP_ACTION_PERMIT);
  };
  std::thread traffic([&] { network_->Open(Request(ConnectionKind::Connect)); });
  entered.get_future().wait();
  EXPECT_EQ(CalloutUnregisterByKey(&kCalloutA), STATUS_DEVICE_BUSY);
  release.set_value();
  traffic.join();
  EXPECT_EQ(CalloutUnregisterByKey(&kCalloutA), STATUS_SUCCESS);
}

TEST_F(KernelWfpTest, ABusyHoldRefusesUnregisterUntilItEnds) {
  EXPECT_THROW(ScopedBusyCallout{kCalloutA}, std::logic_error) << "not registered yet";
  AddCallout(0, FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  g_script[0] = [](const ClassifyCall& c) { c.Answer(FWP_ACTION_PERMIT); };
  {
    ScopedBusyCallout busy(kCalloutA);
    EXPECT_EQ(CalloutUnregisterByKey(&kCalloutA), STATUS_DEVICE_BUSY);
    // A classify that starts and ends during the hold leaves it busy.
    EXPECT_EQ(network_->Open(Request(ConnectionKind::Connect)).outcome, ConnectionOutcome::Permitted);
    EXPECT_EQ(CalloutUnregisterByKey(&kCalloutA), STATUS_DEVICE_BUSY);
    EXPECT_EQ(busy.RefusedUnregisters(), 2u);
  }
  EXPECT_EQ(CalloutUnregisterByKey(&kCalloutA), STATUS_SUCCESS);
}

TEST_F(KernelWfpTest, ConnectCarriesTheProcessAndLoopbackFlag) {
  AddCallout(0, FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  std::vector<std::uint64_t> flags;
  std::u16string path;
  bool token = false;
  g_script[0] = [&](const ClassifyCall& c) {
    flags.push_back(c.Number(FWPM_CONDITION_FLAGS));
    EXPECT_TRUE(HasMetadata(c.meta, FWPS_METADATA_FIELD_PROCESS_ID | FWPS_METADATA_FIELD_PROCESS_PATH |
                                        FWPS_METADATA_FIELD_FLOW_HANDLE | FWPS_METADATA_FIELD_COMPLETION_HANDLE));
    EXPECT_EQ(c.meta->processId, 1234u);
    path.assign(reinterpret_cast<const char16_t*>(c.meta->processPath->data), c.meta->processPath->size / 2);
    const WfpValue* user = FindIncomingValue(*c.values, FWPM_CONDITION_ALE_USER_ID);
    token = user != nullptr && user->token != nullptr && user->token->sidHash->sidCount == 1;
    EXPECT_EQ(c.Number(FWPM_CONDITION_IP_REMOTE_PORT), 443u);
    c.Answer(FWP_ACTION_PERMIT);
  };
  EXPECT_EQ(network_->Open(Request(ConnectionKind::Connect)).outcome, ConnectionOutcome::Permitted);
  EXPECT_EQ(network_->Open(Request(ConnectionKind::Connect, "127.0.0.1")).outcome, ConnectionOutcome::Permitted);
  EXPECT_EQ(flags, (std::vector<std::uint64_t>{0, FWP_CONDITION_FLAG_IS_LOOPBACK}));
  EXPECT_EQ(path, std::u16string(u"\\device\\harddiskvolume3\\apps\\app.exe") + u'\0');
  EXPECT_TRUE(token);
}

struct PendCase {
  std::uint32_t reauthAnswer;
  ConnectionOutcome outcome;
};

class PendTest : public KernelWfpTest, public ::testing::WithParamInterface<PendCase> {};

TEST_P(PendTest, CompletionReauthorizesWithClassifyCompletion) {
  AddCallout(0, FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  CompletionContext pended = nullptr;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // flags, reason
  g_script[0] = [&](const ClassifyCall& c) {
    seen.emplace_back(c.Number(FWPM_CONDITION_FLAGS), c.Number(FWPM_CONDITION_ALE_REAUTH_REASON));
    if ((c.Number(FWPM_CONDITION_FLAGS) & FWP_CONDITION_FLAG_IS_REAUTHORIZE) != 0) return c.Answer(GetParam().reauthAnswer);
    EXPECT_EQ(PendOperation(c.meta->completionHandle, &pended), STATUS_SUCCESS);
    EXPECT_EQ(PendOperation(c.meta->completionHandle, &pended), STATUS_INVALID_PARAMETER);
    c.Answer(FWP_ACTION_BLOCK, true);
  };
  const ConnectionStatus opened = network_->Open(Request(ConnectionKind::Connect));
  EXPECT_EQ(opened.outcome, ConnectionOutcome::Waiting);
  EXPECT_TRUE(opened.pended);
  EXPECT_EQ(network_->Wait(opened.connectionId, 1ms).outcome, ConnectionOutcome::Waiting);
  EXPECT_EQ(installed_.PendedOperations(), 1u);

  CompleteOperation(pended, nullptr);
  const ConnectionStatus done = network_->Wait(opened.connectionId, 5s);
  EXPECT_EQ(done.outcome, GetParam().outcome);
  EXPECT_TRUE(done.reauthorized);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(seen[1], std::make_pair(std::uint64_t{FWP_CONDITION_FLAG_IS_REAUTHORIZE},
                                    std::uint64_t{FWP_CONDITION_REAUTHORIZE_REASON_CLASSIFY_COMPLETION}));
  EXPECT_EQ(installed_.PendedOperations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, PendTest,
                         ::testing::Values(PendCase{FWP_ACTION_PERMIT, ConnectionOutcome::Permitted},
                                           PendCase{FWP_ACTION_BLOCK, ConnectionOutcome::Blocked}));

// The driver's inbound path: pend, clone the packet with its headers,
// complete handing the clone back, reinject it; the injected packet passes.
class ReinjectTest : public KernelWfpTest {
 protected:
  void SetUp() override {
    EXPECT_EQ(InjectionHandleCreate(kAfUnspec, FWPS_INJECTION_TYPE_TRANSPORT, &injection_), STATUS_SUCCESS);
    AddCallout(0, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4);
    g_script[0] = [this](const ClassifyCall& c) { OnClassify(c); };
  }
  void TearDown() override {
    installed_.WaitForWorkerIdle();
    EXPECT_EQ(InjectionHandleDestroy(injection_), STATUS_SUCCESS);
    EXPECT_EQ(installed_.LiveClones(), 0u);
  }

  void OnClassify(const ClassifyCall& c) {
    if (c.data != nullptr) {
      const PacketInjectionState state = QueryPacketInjectionState(injection_, c.data, nullptr);
      if (state == PacketInjectionState::InjectedBySelf) {
        injectedLength = NetBufferDataLength(FirstNetBuffer(c.data));
        NetBufferList* again = nullptr;
        EXPECT_EQ(AllocateCloneNetBufferList(c.data, 0, &again), STATUS_SUCCESS);
        cloneOfInjected = QueryPacketInjectionState(injection_, again, nullptr);
        FreeCloneNetBufferList(again, 0);
        return c.Answer(FWP_ACTION_PERMIT);
      }
    }
    if ((c.Number(FWPM_CONDITION_FLAGS) & FWP_CONDITION_FLAG_IS_REAUTHORIZE) != 0)
      return c.Answer(FWP_ACTION_BLOCK, true);
    EXPECT_EQ(PendOperation(c.meta->completionHandle, &pended), STATUS_SUCCESS);
    NetBuffer* first = FirstNetBuffer(c.data);
    const std::uint32_t headers = c.meta->ipHeaderSize + c.meta->transportHeaderSize;
    EXPECT_EQ(headers, 40u);
    EXPECT_EQ(RetreatNetBufferDataStart(first, headers), STATUS_SUCCESS);
    EXPECT_EQ(AllocateCloneNetBufferList(c.data, 0, &clone), STATUS_SUCCESS);
    AdvanceNetBufferDataStart(first, headers);
    EXPECT_EQ(NetBufferDataLength(first), 100u);
    c.Answer(FWP_ACTION_BLOCK, true);
  }

  static void InjectDone(void* context, NetBufferList* list, bool dispatchLevel) {
    auto* self = static_cast<ReinjectTest*>(context);
    EXPECT_TRUE(dispatchLevel);
    EXPECT_EQ(list->status, STATUS_SUCCESS);
    self->completions++;
    FreeCloneNetBufferList(list, 0);
  }

  // Leaves the list to the test, to inject again.
  static void InjectKept(void* context, NetBufferList*, bool) { static_cast<ReinjectTest*>(context)->completions++; }

  InjectionHandle injection_ = nullptr;
  CompletionContext pended = nullptr;
  NetBufferList* clone = nullptr;
  std::uint32_t injectedLength = 0;
  PacketInjectionState cloneOfInjected = PacketInjectionState::NotInjected;
  std::atomic<int> completions = 0;
};

TEST_F(ReinjectTest, AllowedConnectionPassesWhenItsCloneComesBackInjected) {
  const ConnectionStatus opened = network_->Open(Request(ConnectionKind::Accept));
  ASSERT_EQ(opened.outcome, ConnectionOutcome::Waiting);
  ASSERT_NE(clone, nullptr);
  CompleteOperation(pended, clone);
  EXPECT_EQ(InjectTransportReceiveAsync(injection_, nullptr, nullptr, 0, kAfInet, 1, 7, 2, clone, &InjectDone, this),
            STATUS_SUCCESS);
  EXPECT_EQ(network_->Wait(opened.connectionId, 5s).outcome, ConnectionOutcome::Permitted);
  installed_.WaitForWorkerIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(injectedLength, 140u);  // headers and payload
  EXPECT_EQ(cloneOfInjected, PacketInjectionState::PreviouslyInjectedBySelf);
}

// Each injection of the handed-back packet is counted, one after the
// decision too: a driver that reinjects twice must be seen doing so.
TEST_F(ReinjectTest, EveryInjectionOfTheHandedBackPacketIsCounted) {
  const ConnectionStatus opened = network_->Open(Request(ConnectionKind::Accept));
  ASSERT_EQ(opened.outcome, ConnectionOutcome::Waiting);
  EXPECT_EQ(network_->InjectedReceives(opened.connectionId), 0u);
  CompleteOperation(pended, clone);
  ASSERT_EQ(InjectTransportReceiveAsync(injection_, nullptr, nullptr, 0, kAfInet, 1, 7, 2, clone, &InjectKept, this),
            STATUS_SUCCESS);
  EXPECT_EQ(network_->Wait(opened.connectionId, 5s).outcome, ConnectionOutcome::Permitted);
  installed_.WaitForWorkerIdle();
  EXPECT_EQ(network_->InjectedReceives(opened.connectionId), 1u);

  ASSERT_EQ(InjectTransportReceiveAsync(injection_, nullptr, nullptr, 0, kAfInet, 1, 7, 2, clone, &InjectDone, this),
            STATUS_SUCCESS);
  installed_.WaitForWorkerIdle();
  EXPECT_EQ(network_->InjectedReceives(opened.connectionId), 2u);
  EXPECT_EQ(network_->Status(opened.connectionId).outcome, ConnectionOutcome::Permitted);
  EXPECT_EQ(completions, 2);
  EXPECT_THROW(network_->InjectedReceives(0xDEAD), HresultError);
}

TEST_F(ReinjectTest, ConnectionIsRefusedWhenTheHandedBackCloneIsFreed) {
  const ConnectionStatus opened = network_->Open(Request(ConnectionKind::Accept));
  CompleteOperation(pended, clone);
  FreeCloneNetBufferList(clone, 0);
  EXPECT_EQ(network_->Wait(opened.connectionId, 5s).outcome, ConnectionOutcome::Blocked);
}

TEST_F(KernelWfpTest, FlowContextReachesTransportClassifyAndEndsWithTheFlow) {
  const std::uint32_t transport = AddCallout(1, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, FWP_ACTION_CALLOUT_INSPECTION);
  AddCallout(0, FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWP_ACTION_CALLOUT_INSPECTION);
  g_script[0] = [&](const ClassifyCall& c) {
    EXPECT_EQ(FlowAssociateContext(c.meta->flowHandle, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, transport, 0xC0FFEE),
              STATUS_SUCCESS);
    EXPECT_EQ(FlowAssociateContext(c.meta->flowHandle, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, transport, 1),
              STATUS_OBJECT_NAME_COLLISION);
  };
  std::vector<std::pair<std::uint64_t, std::uint32_t>> counted;  // context, bytes
  g_script[1] = [&](const ClassifyCall& c) {
    counted.emplace_back(c.flowContext, NetBufferDataLength(FirstNetBuffer(c.data)));
    c.Answer(FWP_ACTION_PERMIT);
  };
  const ConnectionStatus opened = network_->Open(Request(ConnectionKind::Connect));
  ASSERT_EQ(opened.outcome, ConnectionOutcome::Permitted);
  EXPECT_EQ(network_->SendPacket(opened.connectionId, PacketDirection::Outbound, 1234), STATUS_SUCCESS);
  EXPECT_EQ(counted, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{0xC0FFEE, 1234}}));

  EXPECT_EQ(CalloutUnregisterByKey(&kCalloutB), STATUS_DEVICE_BUSY);  // a context is still associated
  EXPECT_EQ(network_->Close(opened.connectionId), STATUS_SUCCESS);
  EXPECT_EQ(FlowDeletes(), std::vector<std::uint64_t>{0xC0FFEE});
  EXPECT_EQ(CalloutUnregisterByKey(&kCalloutB), STATUS_SUCCESS);
  EXPECT_EQ(network_->SendPacket(opened.connectionId, PacketDirection::Outbound, 1), STATUS_INVALID_PARAMETER);
}

TEST_F(KernelWfpTest, RemovingAContextRunsFlowDelete) {
  const std::uint32_t id = AddCallout(1, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, FWP_ACTION_CALLOUT_INSPECTION);
  const ConnectionStatus opened = network_->Open(Request(ConnectionKind::Connect));
  EXPECT_EQ(FlowAssociateContext(opened.connectionId, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, id, 7), STATUS_SUCCESS);
  EXPECT_EQ(FlowRemoveContext(opened.connectionId, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, id), STATUS_SUCCESS);
  EXPECT_EQ(FlowDeletes(), std::vector<std::uint64_t>{7});
  EXPECT_EQ(FlowRemoveContext(opened.connectionId, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, id), STATUS_NOT_FOUND);
  EXPECT_EQ(FlowAssociateContext(0x999, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, id, 7), STATUS_INVALID_PARAMETER);
}

// A driver frees its context in flow-delete: that must wait for a classify
// on another processor that was handed the context, whether the driver
// removes it (true) or the flow ends (false).
class FlowDeleteWaitTest : public KernelWfpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlowDeleteWaitTest, FlowDeleteWaitsForTheClassifyThatHoldsTheContext) {
  const bool removeContext = GetParam();
  const std::uint32_t id = AddCallout(1, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, FWP_ACTION_CALLOUT_INSPECTION);
  const ConnectionStatus opened = network_->Open(Request(ConnectionKind::Connect));
  ASSERT_EQ(FlowAssociateContext(opened.connectionId, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, id, 7), STATUS_SUCCESS);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  g_script[1] = [&](const ClassifyCall& c) {
    EXPECT_EQ(c.flowContext, 7u);
    entered.set_value();
    released.wait();
    EXPECT_TRUE(FlowDeletes().empty()) << "the context is still in use";
    c.Answer(FWP_ACTION_PERMIT);
  };
  std::thread packet([&] { network_->SendPacket(opened.connectionId, PacketDirection::Outbound, 100); });
  entered.get_future().wait();
  std::thread ending([&] {
    if (removeContext) {
      EXPECT_EQ(FlowRemoveContext(opened.connectionId, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, id), STATUS_SUCCESS);
    } else {
      EXPECT_EQ(network_->Close(opened.connectionId), STATUS_SUCCESS);
    }
  });
  std::this_thread::sleep_for(20ms);  // room for a flow-delete that would not wait
  EXPECT_TRUE(FlowDeletes().empty());
  release.set_value();
  packet.join();
  ending.join();
  EXPECT_EQ(FlowDeletes(), std::vector<std::uint64_t>{7});
  EXPECT_EQ(CalloutUnregisterByKey(&kCalloutB), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(RemovedOrDeleted, FlowDeleteWaitTest, ::testing::Bool());

TEST_F(KernelWfpTest, DiscardClassifyCarriesDiscardMetadata) {
  AddCallout(0, FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD, FWP_ACTION_CALLOUT_INSPECTION);
  std::optional<DiscardMetadata> seen;
  std::uint64_t interfaceIndex = 0;
  std::uint16_t layerId = 0;
  g_script[0] = [&](const ClassifyCall& c) {
    ASSERT_TRUE(HasMetadata(c.meta, FWPS_METADATA_FIELD_DISCARD_REASON));
    seen = c.meta->discardMetadata;
    interfaceIndex = c.Number(FWPM_CONDITION_INTERFACE_INDEX);
    layerId = RuntimeLayerId(c.values->layerKey);
    c.Answer(FWP_ACTION_PERMIT);
  };
  DiscardRequest discard;
  discard.endpoints = {4, 17, "192.168.1.10", 137, "192.168.1.50", 50123, 9, 0, 1};
  discard.discardModule = FWPS_DISCARD_MODULE_GENERAL;
  discard.discardReason = FWPS_DISCARD_FIREWALL_POLICY;
  discard.filterId = 42;
  EXPECT_EQ(network_->Discard(discard).actionType, FWP_ACTION_PERMIT);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->discardModule, FWPS_DISCARD_MODULE_GENERAL);
  EXPECT_EQ(seen->filterId, 42u);
  EXPECT_EQ(interfaceIndex, 9u);
  EXPECT_EQ(layerId, FWPS_LAYER_INBOUND_TRANSPORT_V4_DISCARD);
}

// The stack classifies a refused connection at its layer's discard layer
// too, with the refusing filter and the process; a permitted one is not.
class BlockedConnectionDiscardTest : public KernelWfpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BlockedConnectionDiscardTest, ABlockedConnectionIsAlsoClassifiedAtItsDiscardLayer) {
  const bool connect = GetParam();
  const ConnectionKind kind = connect ? ConnectionKind::Connect : ConnectionKind::Accept;
  AddCallout(0, connect ? FWPM_LAYER_ALE_AUTH_CONNECT_V4 : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4);
  AddCallout(1, connect ? FWPM_LAYER_ALE_AUTH_CONNECT_V4_DISCARD : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD,
             FWP_ACTION_CALLOUT_INSPECTION);
  std::atomic<std::uint32_t> answer{FWP_ACTION_BLOCK};
  g_script[0] = [&](const ClassifyCall& c) { c.Answer(answer.load()); };
  std::mutex mutex;
  std::vector<std::pair<DiscardMetadata, std::uint64_t>> seen;
  std::uint16_t layerId = 0;
  g_script[1] = [&](const ClassifyCall& c) {
    std::lock_guard lock(mutex);
    seen.emplace_back(c.meta->discardMetadata, HasMetadata(c.meta, FWPS_METADATA_FIELD_PROCESS_ID) ? c.meta->processId : 0);
    layerId = RuntimeLayerId(c.values->layerKey);
    c.Answer(FWP_ACTION_PERMIT);
  };
  const ConnectionStatus blocked = network_->Open(Request(kind));
  ASSERT_EQ(blocked.outcome, ConnectionOutcome::Blocked);
  EXPECT_NE(blocked.filterId, 0u);
  answer = FWP_ACTION_PERMIT;
  const ConnectionStatus permitted = network_->Open(Request(kind));
  EXPECT_EQ(permitted.outcome, ConnectionOutcome::Permitted);
  EXPECT_EQ(network_->Close(permitted.connectionId), STATUS_SUCCESS);
  installed_.WaitForWorkerIdle();
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first.filterId, blocked.filterId);
  EXPECT_EQ(seen[0].first.discardModule, FWPS_DISCARD_MODULE_GENERAL);
  EXPECT_EQ(seen[0].first.discardReason, FWPS_DISCARD_FIREWALL_POLICY);
  EXPECT_EQ(seen[0].second, 1234u);
  EXPECT_EQ(layerId, connect ? FWPS_LAYER_ALE_AUTH_CONNECT_V4_DISCARD : FWPS_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD);
}

INSTANTIATE_TEST_SUITE_P(ConnectOrAccept, BlockedConnectionDiscardTest, ::testing::Bool());

TEST_F(KernelWfpTest, InjectedFaultsFailTheirCalls) {
  const NTSTATUS kFail = STATUS_INSUFFICIENT_RESOURCES;
  const auto code = static_cast<Win32Error>(kFail);
  {
    ScopedFault fault(wfpk_fault::kCalloutRegister, code);
    CalloutRegistration r{kCalloutA, 0, &Classify<0>, nullptr, nullptr};
    std::uint32_t id = 0;
    EXPECT_EQ(CalloutRegister(&device_, &r, &id), kFail);
    EXPECT_EQ(installed_.RegisteredCallouts(), 0u);
  }
  {
    ScopedFault fault(wfpk_fault::kInjectionHandleCreate, code);
    InjectionHandle handle = nullptr;
    EXPECT_EQ(InjectionHandleCreate(kAfUnspec, FWPS_INJECTION_TYPE_TRANSPORT, &handle), kFail);
  }
  {
    ScopedFault fault(wfpk_fault::kCloneNetBufferList, code);
    std::unique_ptr<PacketRecord> packet = MakePacket(0, 10);
    NetBufferList* clone = nullptr;
    EXPECT_EQ(AllocateCloneNetBufferList(&packet->list, 0, &clone), kFail);
  }
  const std::uint32_t id = AddCallout(1, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, FWP_ACTION_CALLOUT_INSPECTION);
  const ConnectionStatus opened = network_->Open(Request(ConnectionKind::Connect));
  {
    ScopedFault fault(wfpk_fault::kFlowAssociateContext, code);
    EXPECT_EQ(FlowAssociateContext(opened.connectionId, FWPM_LAYER_OUTBOUND_TRANSPORT_V4, id, 7), kFail);
  }
  {
    InjectionHandle handle = nullptr;
    ASSERT_EQ(InjectionHandleCreate(kAfInet, FWPS_INJECTION_TYPE_TRANSPORT, &handle), STATUS_SUCCESS);
    std::unique_ptr<PacketRecord> packet = MakePacket(0, 10);
    NetBufferList* clone = nullptr;
    ASSERT_EQ(AllocateCloneNetBufferList(&packet->list, 0, &clone), STATUS_SUCCESS);
    ScopedFault fault(wfpk_fault::kInjectTransportReceive, code);
    auto never = [](void*, NetBufferList*, bool) { ADD_FAILURE() << "completion of a failed injection"; };
    EXPECT_EQ(InjectTransportReceiveAsync(handle, nullptr, nullptr, 0, kAfInet, 1, 7, 0, clone, never, nullptr), kFail);
    FreeCloneNetBufferList(clone, 0);
    EXPECT_EQ(InjectionHandleDestroy(handle), STATUS_SUCCESS);
  }
  AddCallout(0, FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  g_script[0] = [&](const ClassifyCall& c) {
    CompletionContext pended = nullptr;
    EXPECT_EQ(PendOperation(c.meta->completionHandle, &pended), kFail);
    c.Answer(FWP_ACTION_BLOCK, true);
  };
  ScopedFault fault(wfpk_fault::kPendOperation, code);
  const ConnectionStatus refused = network_->Open(Request(ConnectionKind::Connect));
  EXPECT_EQ(refused.outcome, ConnectionOutcome::Blocked);
  EXPECT_FALSE(refused.pended);
}

TEST_F(KernelWfpTest, CompletingTwiceIsABugCheck) {
  AddCallout(0, FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  CompletionContext pended = nullptr;
  g_script[0] = [&](const ClassifyCall& c) {
    if ((c.Number(FWPM_CONDITION_FLAGS) & FWP_CONDITION_FLAG_IS_REAUTHORIZE) == 0) {
      EXPECT_EQ(PendOperation(c.meta->completionHandle, &pended), STATUS_SUCCESS);
    }
    c.Answer(FWP_ACTION_BLOCK, true);
  };
  network_->Open(Request(ConnectionKind::Connect));
  CompleteOperation(pended, nullptr);
  ScopedBugCheckHandler handler([](std::uint32_t code, std::string_view) { throw code; });
  EXPECT_THROW(CompleteOperation(pended, nullptr), std::uint32_t);
}

TEST(KernelWfpWithoutEngine, CallsAnswerNotReady) {
  EXPECT_EQ(BfeStateGet(), FWPM_SERVICE_STOPPED);
  DeviceObject device;
  CalloutRegistration r{kCalloutA, 0, &Classify<0>, nullptr, nullptr};
  std::uint32_t id = 0;
  EXPECT_EQ(CalloutRegister(&device, &r, &id), STATUS_DEVICE_NOT_READY);
  EXPECT_THROW(SimulatedNetwork{}, std::logic_error);
}

}  // namespace
}  // namespace quill::platform::kernel
