// A peer process that dies holding a device handle and a dynamic engine
// session: the machine closes the handle first, so what the driver's cleanup
// completes is reauthorized while the session's filters stand. The driver
// here pends every connection and completes the pended one when its file
// closes; the reauthorization blocks only through the session's filter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/device_io_codes.h"
#include "platform/filtering_engine.h"
#include "platform/host_protocol.h"
#include "platform/kernel_framework.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_wfp.h"
#include "platform/simulated_network.h"
#include "platform/wfp_wire.h"
#include "quillhost/host_server.h"
#include "quillhost/process_launcher.h"
#include "quillhost/tests/ask_callout.h"
#include "quillhost/tests/temp_path.h"

namespace quill::host {
namespace {

using namespace platform;
using namespace platform::kernel;
namespace hp = platform::host_protocol;
using nlohmann::json;
using namespace std::chrono_literals;

// The pended connection is completed when the driver's file closes.
void CompletePendedOnClose(FxFileObject*) {
  std::lock_guard lock(g_ask.mutex);
  if (g_ask.pended != nullptr) CompleteOperation(std::exchange(g_ask.pended, nullptr), nullptr);
}

NTSTATUS RundownDriverEntry(DriverObject* object, std::u16string_view) {
  FxDriverConfig config;
  config.nonPnp = true;
  config.unload = [](FxDriver*) {};
  FxDriver* framework = nullptr;
  NTSTATUS status = CreateFrameworkDriver(object, config, &framework);
  if (status != STATUS_SUCCESS) return status;
  FxDeviceInit* init = AllocateControlDeviceInit(framework, u"D:P(A;;GA;;;SY)");
  if (init == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  DeviceInitAssignName(init, u"\\Device\\RundownTest");
  FxFileObjectConfig files;
  files.close = CompletePendedOnClose;
  DeviceInitSetFileObjectConfig(init, files);
  FxDevice* device = nullptr;
  if ((status = CreateDevice(&init, &device)) != STATUS_SUCCESS) {
    FreeDeviceInit(init);
    return status;
  }
  if ((status = CreateSymbolicLink(device, u"\\DosDevices\\RundownTest")) != STATUS_SUCCESS) {
    DeleteDevice(device);
    return status;
  }
  ControlFinishInitializing(device);
  return STATUS_SUCCESS;
}

ConnectionRequest OutboundConnection() {
  ConnectionRequest request;
  request.endpoints = {4, 6, "192.168.1.10", 50000, "198.51.100.7", 443};
  request.process = {4100, u"\\Device\\HarddiskVolume3\\Apps\\a.exe", "S-1-5-21-1-2-3-1001", {}, {}, ""};
  return request;
}

class PeerRundownTest : public ::testing::Test {
 protected:
  PeerRundownTest() {
    // A reauthorization is blocked here; only the session's filter decides it.
    g_ask.reauthAnswer = FWP_ACTION_BLOCK;
    EXPECT_EQ(LoadDriver(u"rundowntest", RundownDriverEntry), STATUS_SUCCESS);
    CalloutRegistration registration{kAskCallout, 0, &AskClassify, nullptr, nullptr};
    std::uint32_t id = 0;
    EXPECT_EQ(CalloutRegister(&calloutDevice_, &registration, &id), STATUS_SUCCESS);
    WfpSessionOptions options;
    EXPECT_EQ(engine_.OpenSession(options, observer_), S_OK);
    WfpCallout callout;
    callout.calloutKey = kAskCallout;
    callout.displayData.name = u"ask";
    callout.applicableLayer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    EXPECT_EQ(engine_.AddCallout(observer_, callout, nullptr), S_OK);
    server_.Start();
  }
  ~PeerRundownTest() override {
    if (device_ >= 0) hp::CloseSocket(device_);
    if (session_ >= 0) hp::CloseSocket(session_);
    server_.Stop();
    kernel_.WaitForWorkerIdle();
    network_.reset();
    EXPECT_EQ(CalloutUnregisterByKey(&kAskCallout), STATUS_SUCCESS);
    engine_.CloseSession(observer_);
    EXPECT_EQ(UnloadDriver(u"rundowntest"), STATUS_SUCCESS);
    g_ask.pended = nullptr;
    g_ask.reauthAnswer = FWP_ACTION_PERMIT;
    std::filesystem::remove_all(folder_);
  }

  // A frame out and its reply back on one of the peer's raw connections.
  json Call(int socket, const json& request) {
    json reply;
    EXPECT_TRUE(hp::WriteFrame(socket, request));
    EXPECT_TRUE(hp::ReadFrame(socket, socket == device_ ? deviceReader_ : sessionReader_, reply));
    return reply;
  }

  // This process as the peer: a device handle, and a dynamic session holding
  // the filter that sends connections to the ask callout.
  void OpenPeer() {
    Win32Error error = 0;
    device_ = hp::ConnectUnixSocket(socket_, error);
    ASSERT_GE(device_, 0);
    const json opened = Call(device_, {{"op", "openDevice"}, {"id", 1}, {"path", "\\\\.\\RundownTest"},
                                       {"access", GENERIC_READ}});
    ASSERT_EQ(opened.value("status", 1u), 0u) << opened.dump();
    session_ = hp::ConnectUnixSocket(socket_, error);
    ASSERT_GE(session_, 0);
    const json session = Call(session_, {{"op", "openEngine"}, {"id", 1},
                                         {"session", {{"name", "peer"}, {"description", ""},
                                                      {"flags", FWPM_SESSION_FLAG_DYNAMIC},
                                                      {"txnWaitTimeoutMs", 0xFFFFFFFFu}}}});
    ASSERT_EQ(session.value("result", 1u), 0u) << session.dump();
    WfpFilter filter;
    filter.displayData.name = u"ask";
    filter.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    filter.action = {FWP_ACTION_CALLOUT_UNKNOWN, kAskCallout};
    const json added = Call(session_, {{"op", "addFilter"}, {"id", 2}, {"object", wfp_wire::ToJson(filter)}});
    ASSERT_EQ(added.value("result", 1u), 0u) << added.dump();
    filterId_ = added.at("filterId").get<std::uint64_t>();
  }

  bool FilterStands() {
    WfpFilter filter;
    return engine_.GetFilterById(observer_, filterId_, filter) == S_OK;
  }

  bool WaitUntilFilterGone(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (FilterStands() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return !FilterStands();
  }

  static void Close(int& socket) { hp::CloseSocket(std::exchange(socket, -1)); }

  const std::string folder_ = UniqueTempPath("quill-rundown-state-");
  const std::string socket_ = UniqueTempPath("quillhost-rundown-") + ".sock";
  FilteringEngine engine_{folder_};
  ScopedFilteringEngine kernel_{engine_};
  std::optional<SimulatedNetwork> network_{std::in_place};
  DeviceObject calloutDevice_;
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  ServiceManagerModel model_{{}, launcher_, {}};
  HostServer server_{model_, socket_, "", nullptr, &engine_, nullptr, nullptr, TestOps::Refused, nullptr, &kernel_};
  WfpHandle observer_ = 0;
  int device_ = -1;
  int session_ = -1;
  hp::FrameReader deviceReader_;
  hp::FrameReader sessionReader_;
  std::uint64_t filterId_ = 0;
};

enum class FirstClosed { Engine, Device };

class KilledPeerTest : public PeerRundownTest, public ::testing::WithParamInterface<FirstClosed> {};

TEST_P(KilledPeerTest, AHeldConnectionIsBlockedThroughTheSessionsFilterWhenThePeerDies) {
  ASSERT_NO_FATAL_FAILURE(OpenPeer());
  const ConnectionStatus held = network_->Open(OutboundConnection());
  ASSERT_EQ(held.outcome, ConnectionOutcome::Waiting);

  // Both connections end at once, as when the process is killed.
  if (GetParam() == FirstClosed::Engine) Close(session_);
  Close(device_);
  Close(session_);

  const ConnectionStatus decided = network_->Wait(held.connectionId, 10s);
  EXPECT_EQ(decided.outcome, ConnectionOutcome::Blocked);
  EXPECT_TRUE(decided.reauthorized);
  EXPECT_EQ(decided.filterId, filterId_) << "the reauthorization met the session's filter";
  EXPECT_TRUE(WaitUntilFilterGone(10s)) << "the session still closes";
}

INSTANTIATE_TEST_SUITE_P(EitherSocketFirst, KilledPeerTest,
                         ::testing::Values(FirstClosed::Engine, FirstClosed::Device));

TEST_F(PeerRundownTest, ASessionClosedByItsPeerIsNotHeldBack) {
  ASSERT_NO_FATAL_FAILURE(OpenPeer());
  const json closed = Call(session_, {{"op", "closeEngine"}, {"id", 3}});
  EXPECT_EQ(closed.value("result", 1u), 0u);
  EXPECT_FALSE(FilterStands()) << "closed before the reply, with the device handle open";
}

TEST_F(PeerRundownTest, ADeviceHandleLeftOpenHoldsTheSessionOnlyForTheBound) {
  ASSERT_NO_FATAL_FAILURE(OpenPeer());
  const auto dropped = std::chrono::steady_clock::now();
  Close(session_);
  EXPECT_TRUE(WaitUntilFilterGone(HostConnection::kPeerRundownWait + 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, HostConnection::kPeerRundownWait)
      << "the session waited for the open device handle";
}

}  // namespace
}  // namespace quill::host
