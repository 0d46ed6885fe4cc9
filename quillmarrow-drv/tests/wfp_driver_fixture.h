// The driver loaded into the in-process kernel with the in-process filtering
// engine and simulated network: tests play the service (its session, the
// ask callouts' management objects and filters, the device handle) and the
// programs whose connections the driver asks about.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver_entry.h"
#include "driver/driver_state.h"
#include "platform/device_io.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_pool.h"
#include "platform/kernel_sync.h"
#include "platform/kernel_wfp.h"
#include "platform/manual_clock.h"
#include "platform/sid.h"
#include "platform/simulated_network.h"
#include "quilldrv/control_interface.h"
#include "quilldrv/wfp_contract.h"

namespace quill::drv::testing {

using namespace quill::platform;
namespace kernel = quill::platform::kernel;

inline constexpr char kUserSid[] = "S-1-5-21-1-2-3-1001";
inline constexpr char kServiceSid[] = "S-1-5-80-11-22-33-44-55";
inline constexpr char kOtherServiceSid[] = "S-1-5-80-66-77-88-99-10";
inline constexpr char kPackageSid[] = "S-1-15-2-1-2-3-4-5-6-7";
inline constexpr char16_t kAppPath[] = u"\\Device\\HarddiskVolume3\\Apps\\App.exe";

inline SimulatedProcess App(std::uint64_t processId = 1234, std::u16string path = kAppPath) {
  SimulatedProcess process;
  process.processId = processId;
  process.devicePath = std::move(path);
  process.userSid = kUserSid;
  return process;
}
inline SimulatedProcess ServiceHost(std::uint64_t processId = 900) {
  SimulatedProcess process = App(processId, u"\\Device\\HarddiskVolume3\\Windows\\System32\\svchost.exe");
  process.groupSids = {kServiceSid};
  return process;
}
inline SimulatedProcess PackagedApp(std::uint64_t processId = 777) {
  SimulatedProcess process = App(processId, u"\\Device\\HarddiskVolume3\\Apps\\Store.exe");
  process.packageSid = kPackageSid;
  return process;
}

inline std::vector<std::uint8_t> SidBytes(const char* text) {
  std::u16string wide(text, text + std::strlen(text));
  const Sid sid = *Sid::FromText(wide);
  return {sid.Bytes().begin(), sid.Bytes().end()};
}

// One QUILL_ASK_REQUEST as the service reads it.
struct AskRecord {
  QUILL_ASK_REQUEST fixed{};
  std::vector<std::uint8_t> imagePath, userSid, packageSid, serviceSid;
};

inline const Guid& AskCalloutKeyOf(const Guid& layer) {
  static const std::pair<const Guid*, Guid> kKeys[] = {
      {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, QUILL_CALLOUT_ASK_CONNECT_V4},
      {&FWPM_LAYER_ALE_AUTH_CONNECT_V6, QUILL_CALLOUT_ASK_CONNECT_V6},
      {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, QUILL_CALLOUT_ASK_RECV_ACCEPT_V4},
      {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, QUILL_CALLOUT_ASK_RECV_ACCEPT_V6},
      {&FWPM_LAYER_ALE_AUTH_LISTEN_V4, QUILL_CALLOUT_ASK_LISTEN_V4},
      {&FWPM_LAYER_ALE_AUTH_LISTEN_V6, QUILL_CALLOUT_ASK_LISTEN_V6},
  };
  for (const auto& [layer2, key] : kKeys) {
    if (*layer2 == layer) return key;
  }
  ADD_FAILURE() << "no ask callout at this layer";
  return kKeys[0].second;
}

class WfpDriverFixture : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kDecided{5000};

  void SetUp() override {
    blocksBefore_ = kernel::OutstandingPoolBlocks();
    ASSERT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS);
    kernel::SettleTimedWaits();  // the worker waits for its first second
    network_.emplace();
  }

  void TearDown() override {
    handle_.Close();
    // Reauthorizations of what the close blocked run on the kernel side's
    // worker; none may be classifying while the callouts are unregistered.
    installed_.WaitForWorkerIdle();
    if (kernel::IsDriverLoaded(kDriverServiceName)) {
      EXPECT_EQ(kernel::UnloadDriver(kDriverServiceName), STATUS_SUCCESS);
    }
    installed_.WaitForWorkerIdle();
    network_.reset();
    if (serviceSession_ != 0) engine_.CloseSession(serviceSession_);
    EXPECT_EQ(installed_.RegisteredCallouts(), 0u);
    EXPECT_EQ(installed_.PendedOperations(), 0u) << "every held connection is completed";
    EXPECT_EQ(installed_.LiveClones(), 0u);
    EXPECT_EQ(kernel::OutstandingPoolBlocks(), blocksBefore_) << "pool blocks leaked";
  }

  // The service's dynamic session and its management objects of the six ask
  // callouts.
  void StartService() {
    WfpSessionOptions options;
    options.flags = FWPM_SESSION_FLAG_DYNAMIC;
    ASSERT_EQ(engine_.OpenSession(options, serviceSession_), S_OK);
    for (const Guid* layer :
         {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, &FWPM_LAYER_ALE_AUTH_CONNECT_V6, &FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4,
          &FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, &FWPM_LAYER_ALE_AUTH_LISTEN_V4, &FWPM_LAYER_ALE_AUTH_LISTEN_V6}) {
      WfpCallout callout;
      callout.calloutKey = AskCalloutKeyOf(*layer);
      callout.displayData.name = u"Quillmarrow ask";
      callout.providerKey = QUILL_PROVIDER_KEY;
      callout.applicableLayer = *layer;
      ASSERT_EQ(engine_.AddCallout(serviceSession_, callout, nullptr), S_OK);
    }
    ASSERT_EQ(OpenDevice(), ERROR_SUCCESS);
  }

  HRESULT AddAskCalloutFilter(const Guid& layer, std::uint64_t rawContext, std::uint32_t flags = 0,
                              std::uint8_t weight = 8) {
    WfpFilter filter;
    filter.displayData.name = u"Quillmarrow test filter";
    filter.flags = flags;
    filter.providerKey = QUILL_PROVIDER_KEY;
    filter.layerKey = layer;
    filter.subLayerKey = QUILL_SUBLAYER_KEY;
    filter.weight = WfpValue::Uint8(weight);
    filter.action = {FWP_ACTION_CALLOUT_UNKNOWN, AskCalloutKeyOf(layer)};
    filter.rawContext = rawContext;
    return engine_.AddFilter(serviceSession_, filter, nullptr);
  }
  void AddAskFilter(const Guid& layer) { ASSERT_EQ(AddAskCalloutFilter(layer, QUILL_ASK_RAW_CONTEXT), S_OK); }
  void AddAskFilters() {
    AddAskFilter(FWPM_LAYER_ALE_AUTH_CONNECT_V4);
    AddAskFilter(FWPM_LAYER_ALE_AUTH_CONNECT_V6);
    AddAskFilter(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4);
    AddAskFilter(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6);
  }
  // The service's loopback exemption above its ask filters.
  void AddLoopbackPermit(const Guid& layer) {
    WfpFilter filter;
    filter.displayData.name = u"Quillmarrow loopback";
    filter.providerKey = QUILL_PROVIDER_KEY;
    filter.layerKey = layer;
    filter.subLayerKey = QUILL_SUBLAYER_KEY;
    filter.weight = WfpValue::Uint8(11);
    filter.conditions.push_back(
        {FWPM_CONDITION_FLAGS, FwpMatchType::FlagsAllSet, WfpValue::Uint32(FWP_CONDITION_FLAG_IS_LOOPBACK)});
    filter.action.type = FWP_ACTION_PERMIT;
    ASSERT_EQ(engine_.AddFilter(serviceSession_, filter, nullptr), S_OK);
  }

  static ConnectionRequest Request(ConnectionKind kind, const SimulatedProcess& process,
                                   std::string remote = "93.184.216.34", std::uint16_t localPort = 50000) {
    ConnectionRequest request;
    request.kind = kind;
    request.endpoints = {4, 6, "192.168.1.10", localPort, std::move(remote), 443, 7, 2, 1};
    if (kind == ConnectionKind::Accept) request.endpoints.remotePort = 61000;
    request.process = process;
    request.firstPacketBytes = kind == ConnectionKind::Accept ? 100 : 0;
    return request;
  }
  ConnectionStatus Connect(const SimulatedProcess& process, std::string remote = "93.184.216.34",
                           std::uint16_t localPort = 50000) {
    return network_->Open(Request(ConnectionKind::Connect, process, std::move(remote), localPort));
  }
  ConnectionStatus Accept(const SimulatedProcess& process, std::string remote = "192.168.1.20") {
    return network_->Open(Request(ConnectionKind::Accept, process, std::move(remote), 8080));
  }
  ConnectionOutcome Decided(const ConnectionStatus& status) {
    return network_->Wait(status.connectionId, kDecided).outcome;
  }

  Win32Error OpenDevice() { return CreateDeviceFile(QUILL_USER_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, &handle_); }

  Win32Error Ioctl(std::uint32_t code, const void* input, std::uint32_t inputLength, std::vector<std::uint8_t>* output,
                   std::uint32_t* bytes = nullptr) {
    Event event(EventReset::Manual);
    Overlapped overlapped;
    overlapped.event = &event;
    std::uint32_t outputLength = output == nullptr ? 0 : static_cast<std::uint32_t>(output->size());
    handle_.DeviceIoControl(code, input, inputLength, output == nullptr ? nullptr : output->data(), outputLength,
                            nullptr, &overlapped);
    std::uint32_t transferred = 0;
    Win32Error error = GetOverlappedResult(overlapped, &transferred, 5000);
    if (bytes != nullptr) *bytes = transferred;
    return error;
  }

  // IOCTL_QUILL_GET_ASK_REQUESTS, parsed.
  std::vector<AskRecord> Asked() {
    std::vector<std::uint8_t> output(1 << 20);
    std::uint32_t bytes = 0;
    EXPECT_EQ(Ioctl(IOCTL_QUILL_GET_ASK_REQUESTS, nullptr, 0, &output, &bytes), ERROR_SUCCESS);
    QUILL_ASK_BATCH batch;
    std::memcpy(&batch, output.data(), sizeof(batch));
    EXPECT_EQ(batch.totalSize, bytes);
    std::vector<AskRecord> records;
    std::size_t at = sizeof(batch);
    for (std::uint32_t i = 0; i < batch.count; ++i) {
      AskRecord record;
      const std::uint8_t* base = output.data() + at;
      std::memcpy(&record.fixed, base, sizeof(record.fixed));
      auto slice = [&](std::uint32_t offset, std::uint32_t length) {
        return std::vector<std::uint8_t>(base + offset, base + offset + length);
      };
      record.imagePath = slice(record.fixed.imagePathOffset, record.fixed.imagePathLength);
      record.userSid = slice(record.fixed.userSidOffset, record.fixed.userSidLength);
      record.packageSid = slice(record.fixed.packageSidOffset, record.fixed.packageSidLength);
      if (record.fixed.serviceSidCount == 1) {
        std::uint32_t length = 0;
        std::memcpy(&length, base + record.fixed.serviceSidsOffset, 4);
        record.serviceSid = slice(record.fixed.serviceSidsOffset + 4, length);
      }
      at += record.fixed.size;
      records.push_back(std::move(record));
    }
    EXPECT_EQ(at, bytes);
    return records;
  }

  Win32Error Verdict(std::uint64_t requestId, std::uint32_t verdict, std::uint32_t reserved = 0) {
    QUILL_VERDICT record{requestId, verdict, reserved};
    return Ioctl(IOCTL_QUILL_SET_VERDICT, &record, sizeof(record), nullptr);
  }

  // Filters and callouts the engine holds under the shared provider.
  std::size_t ProviderFilters() {
    WfpHandle session = ReadSession();
    WfpFilterEnumTemplate pattern;
    pattern.providerKey = QUILL_PROVIDER_KEY;
    WfpHandle enumeration = 0;
    EXPECT_EQ(engine_.CreateFilterEnum(session, &pattern, enumeration), S_OK);
    std::vector<WfpFilter> filters;
    EXPECT_EQ(engine_.EnumFilters(session, enumeration, 1000, filters), S_OK);
    engine_.DestroyFilterEnum(session, enumeration);
    engine_.CloseSession(session);
    return filters.size();
  }
  std::size_t ProviderCallouts() {
    WfpHandle session = ReadSession();
    WfpCalloutEnumTemplate pattern;
    pattern.providerKey = QUILL_PROVIDER_KEY;
    WfpHandle enumeration = 0;
    EXPECT_EQ(engine_.CreateCalloutEnum(session, &pattern, enumeration), S_OK);
    std::vector<WfpCallout> callouts;
    EXPECT_EQ(engine_.EnumCallouts(session, enumeration, 1000, callouts), S_OK);
    engine_.DestroyCalloutEnum(session, enumeration);
    engine_.CloseSession(session);
    return callouts.size();
  }
  bool HasProviderAndSublayer() {
    WfpHandle session = ReadSession();
    WfpProvider provider;
    WfpSublayer sublayer;
    const bool found = engine_.GetProviderByKey(session, QUILL_PROVIDER_KEY, provider) == S_OK &&
                       engine_.GetSublayerByKey(session, QUILL_SUBLAYER_KEY, sublayer) == S_OK;
    engine_.CloseSession(session);
    return found;
  }

  void AdvanceSeconds(std::uint64_t seconds) {
    clock_.Advance100ns(seconds * 10'000'000);
    kernel::SettleTimedWaits();
  }

  WfpHandle ReadSession() {
    WfpHandle session = 0;
    EXPECT_EQ(engine_.OpenSession({}, session), S_OK);
    return session;
  }

  ManualClock clock_;
  ScopedClockOverride clockOverride_{clock_};
  FilteringEngine engine_;
  kernel::ScopedFilteringEngine installed_{engine_};
  std::optional<SimulatedNetwork> network_;
  kernel::InProcessDeviceIo io_;
  ScopedDeviceIoProvider provider_{io_};
  std::size_t blocksBefore_ = 0;
  WfpHandle serviceSession_ = 0;
  DeviceHandle handle_;
};

}  // namespace quill::drv::testing
