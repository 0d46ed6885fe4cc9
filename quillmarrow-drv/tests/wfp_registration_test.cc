// What the driver leaves in the filtering engine while loaded and after
// unload, and loads that fail part-way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "driver/callout_table.h"
#include "platform/fault_injection.h"
#include "platform/kernel_thread.h"
#include "platform/kernel_wfp_testing.h"
#include "wfp_driver_fixture.h"

namespace quill::drv::testing {
namespace {

constexpr std::uint64_t kRetryStep = 1'000'000;  // 100 ms of interrupt time

// For what other threads finish without waiting on the clock.
template <typename Predicate>
bool Eventually(Predicate done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The driver's unload on a system thread of its own, as the service
// manager's stop would run it, so that SettleTimedWaits() returns only once
// it waits for its next retry of a callout the platform still uses. The
// test's clock stands still unless stepped: Finish steps it until the
// unload ends, as a running clock would.
class SteppedUnload {
 public:
  explicit SteppedUnload(ManualClock& clock) : clock_(clock) {
    EXPECT_EQ(kernel::CreateSystemThread(&Run, this, &thread_), STATUS_SUCCESS);
  }
  ~SteppedUnload() { Finish(); }
  SteppedUnload(const SteppedUnload&) = delete;
  SteppedUnload& operator=(const SteppedUnload&) = delete;

  bool Ended() { return kernel::WaitForSingleObject(kernel::ThreadObject(thread_), 0) == STATUS_SUCCESS; }
  NTSTATUS Status() const { return status_.load(); }
  void Step(std::uint64_t interruptTime = kRetryStep) {
    clock_.Advance100ns(interruptTime);
    kernel::SettleTimedWaits();
  }
  // An unload that never ends cannot be left running into the next test.
  NTSTATUS Finish() {
    if (thread_ == nullptr) return Status();
    const bool ended = Eventually([&] {
      if (Ended()) return true;
      Step();
      return false;
    });
    if (!ended) {
      std::fprintf(stderr, "the driver's unload did not end\n");
      std::abort();
    }
    kernel::CloseSystemThreadHandle(thread_);
    thread_ = nullptr;
    return Status();
  }

 private:
  static void Run(void* self) {
    static_cast<SteppedUnload*>(self)->status_ = kernel::UnloadDriver(kDriverServiceName);
  }

  ManualClock& clock_;
  std::atomic<NTSTATUS> status_{STATUS_PENDING};
  kernel::SystemThread* thread_ = nullptr;
};

class WfpRegistrationTest : public WfpDriverFixture {};

TEST_F(WfpRegistrationTest, LoadRegistersCalloutsProviderSublayerAndDriverFilters) {
  EXPECT_EQ(installed_.RegisteredCallouts(), 22u) << "the listen ask callouts too, though no filter uses them";
  EXPECT_EQ(ProviderCallouts(), 16u);
  EXPECT_EQ(ProviderFilters(), 16u);
  EXPECT_TRUE(HasProviderAndSublayer());
  EXPECT_EQ(installed_.InjectionHandles(), 1u);
  for (auto rows : {AskCallouts(), AggregateCallouts(), TransportCallouts(), DiscardCallouts()}) {
    for (const CalloutRow& row : rows) EXPECT_NE(RuntimeId(row), 0u);
  }
}

TEST_F(WfpRegistrationTest, UnloadLeavesOnlyProviderAndSublayer) {
  ASSERT_EQ(kernel::UnloadDriver(kDriverServiceName), STATUS_SUCCESS);
  EXPECT_EQ(installed_.RegisteredCallouts(), 0u);
  EXPECT_EQ(installed_.InjectionHandles(), 0u);
  EXPECT_EQ(ProviderCallouts(), 0u);
  EXPECT_EQ(ProviderFilters(), 0u);
  EXPECT_TRUE(HasProviderAndSublayer());
  for (const CalloutRow& row : AskCallouts()) EXPECT_EQ(RuntimeId(row), 0u);

  // The next load finds provider and sublayer from this one.
  ASSERT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS);
  EXPECT_EQ(installed_.RegisteredCallouts(), 22u);
  EXPECT_EQ(ProviderFilters(), 16u);
}

TEST_F(WfpRegistrationTest, UnloadAfterAReinjectionLeavesNothingBehind) {
  StartService();
  AddAskFilter(FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4);
  const ConnectionStatus held = Accept(App());
  std::vector<AskRecord> asked = Asked();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(Verdict(asked[0].fixed.requestId, QUILL_VERDICT_ALLOW), ERROR_SUCCESS);
  handle_.Close();
  // The unload may overtake the queued reinjection; it must wait for it
  // (and retry a callout the reinjected packet is still classifying in).
  EXPECT_EQ(SteppedUnload(clock_).Finish(), STATUS_SUCCESS);
  EXPECT_EQ(installed_.LiveClones(), 0u);
  EXPECT_EQ(installed_.InjectionHandles(), 0u);
  // Delivered before the callouts left it passes as injected by the driver;
  // after, it meets an ask filter without its callout.
  EXPECT_NE(network_->Status(held.connectionId).outcome, ConnectionOutcome::Waiting);
}

class UnloadWhileBusyTest : public WfpDriverFixture {
 protected:
  void TearDown() override {
    busy_.reset();
    unload_.reset();
    WfpDriverFixture::TearDown();
  }

  std::optional<kernel::ScopedBusyCallout> busy_;
  std::optional<SteppedUnload> unload_;
};

TEST_F(UnloadWhileBusyTest, ABusyCalloutIsRetriedEvery100MsAndTheUnloadWaitsForIt) {
  const CalloutRow& busyRow = TransportCallouts().front();
  busy_.emplace(busyRow.calloutKey);
  unload_.emplace(clock_);
  ASSERT_TRUE(Eventually([&] { return busy_->RefusedUnregisters() > 0; }));
  kernel::SettleTimedWaits();
  EXPECT_EQ(busy_->RefusedUnregisters(), 1u) << "no retry before the clock moves";
  EXPECT_EQ(installed_.RegisteredCallouts(), TransportCallouts().size() + DiscardCallouts().size())
      << "the groups before it are gone; its own and the later ones wait";
  for (const CalloutRow& row : AskCallouts()) EXPECT_EQ(RuntimeId(row), 0u);
  EXPECT_NE(RuntimeId(busyRow), 0u);

  unload_->Step(kRetryStep - 1);
  EXPECT_EQ(busy_->RefusedUnregisters(), 1u) << "not before 100 ms";
  unload_->Step(1);
  EXPECT_EQ(busy_->RefusedUnregisters(), 2u);
  unload_->Step();
  EXPECT_EQ(busy_->RefusedUnregisters(), 3u);
  EXPECT_FALSE(unload_->Ended());
  EXPECT_EQ(unload_->Status(), STATUS_PENDING);

  busy_.reset();
  kernel::SettleTimedWaits();
  EXPECT_FALSE(unload_->Ended()) << "the freed callout waits for the next retry";
  unload_->Step();
  ASSERT_TRUE(Eventually([&] { return unload_->Ended(); }));
  EXPECT_EQ(unload_->Status(), STATUS_SUCCESS);
  EXPECT_EQ(installed_.RegisteredCallouts(), 0u);
  for (auto rows : {AskCallouts(), AggregateCallouts(), TransportCallouts(), DiscardCallouts()}) {
    for (const CalloutRow& row : rows) EXPECT_EQ(RuntimeId(row), 0u);
  }
  EXPECT_EQ(installed_.InjectionHandles(), 0u);
  EXPECT_EQ(ProviderCallouts(), 0u);
  EXPECT_EQ(ProviderFilters(), 0u);
  EXPECT_TRUE(HasProviderAndSublayer());
}

// Loads without the fixture's driver.
class WfpLoadTest : public WfpDriverFixture {
 protected:
  void SetUp() override { blocksBefore_ = kernel::OutstandingPoolBlocks(); }

  void ExpectNothingLeft() {
    EXPECT_FALSE(kernel::IsDriverLoaded(kDriverServiceName));
    EXPECT_EQ(installed_.RegisteredCallouts(), 0u);
    EXPECT_EQ(installed_.InjectionHandles(), 0u);
    EXPECT_EQ(ProviderCallouts(), 0u);
    EXPECT_EQ(ProviderFilters(), 0u);
  }
};

TEST_F(WfpLoadTest, ProviderAndSublayerPresentFromEarlierRunsAreFine) {
  WfpHandle session = ReadSession();
  WfpProvider provider;
  provider.providerKey = QUILL_PROVIDER_KEY;
  provider.displayData.name = u"Quillmarrow";
  provider.flags = FWPM_PROVIDER_FLAG_PERSISTENT;
  ASSERT_EQ(engine_.AddProvider(session, provider), S_OK);
  WfpSublayer sublayer;
  sublayer.subLayerKey = QUILL_SUBLAYER_KEY;
  sublayer.displayData.name = u"Quillmarrow AppFw";
  sublayer.flags = FWPM_SUBLAYER_FLAG_PERSISTENT;
  sublayer.providerKey = QUILL_PROVIDER_KEY;
  sublayer.weight = QUILL_SUBLAYER_WEIGHT;
  ASSERT_EQ(engine_.AddSublayer(session, sublayer), S_OK);
  engine_.CloseSession(session);

  ASSERT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS);
  EXPECT_EQ(ProviderFilters(), 16u);
}

TEST_F(WfpLoadTest, NoRunningEngineMeansNoDriver) {
  installed_.SetServiceState(FWPM_SERVICE_STOPPED);
  EXPECT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_DEVICE_NOT_READY);
  ExpectNothingLeft();
}

TEST_F(WfpLoadTest, AFailingStepTearsDownWhatWasMade) {
  struct Case {
    std::string_view operation;
    std::uint32_t onlyCall;
  };
  const Case cases[] = {
      {kernel::wfpk_fault::kInjectionHandleCreate, 0},
      {kernel::wfpk_fault::kCalloutRegister, 1},
      {kernel::wfpk_fault::kCalloutRegister, 22},
      {wfp_fault::kOpenSession, 2},
      {wfp_fault::kAddSublayer, 0},
      {wfp_fault::kAddCallout, 16},
      {wfp_fault::kAddFilter, 1},
      {wfp_fault::kAddFilter, 16},
  };
  for (const Case& c : cases) {
    const Win32Error code = c.operation.starts_with("wfpk.") ? static_cast<Win32Error>(STATUS_INSUFFICIENT_RESOURCES)
                                                             : static_cast<Win32Error>(FWP_E_TIMEOUT);
    {
      ScopedFault fault(FaultSpec{std::string(c.operation), code, {}, c.onlyCall});
      EXPECT_NE(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS) << c.operation << c.onlyCall;
      EXPECT_EQ(fault.Failures(), 1u) << c.operation << c.onlyCall;
    }
    ExpectNothingLeft();
    EXPECT_EQ(kernel::OutstandingPoolBlocks(), blocksBefore_) << c.operation << c.onlyCall;
  }
  ASSERT_EQ(kernel::LoadDriver(kDriverServiceName, DriverEntry), STATUS_SUCCESS);
}

}  // namespace
}  // namespace quill::drv::testing
