// The network change watch: debounce, stop during the window, failed
// pushes and missing registrations.
#include <gtest/gtest.h>

#include <thread>

#include "host/tests/runtime_fixture.h"
#include "platform/ip_adapters.h"
#include "platform/network_change.h"

namespace quill {
namespace {

using testing::RuntimeTest;
using testing::ScriptedAnswer;
using testing::ScriptedCall;

constexpr char kPushed[] = "Applied driver runtime config; reason=networkAddressChange";

class NetworkWatchTest : public RuntimeTest {
 protected:
  void SetUp() override {
    InstallDriver();
    MakeRuntime();
    StartRunning();
  }
  std::size_t Pushes() const { return device_.CallsOf(IOCTL_QUILL_SET_CONFIG).size(); }
  // Waits on the worker's own progress, however slow a loaded machine makes it.
  template <typename Done>
  static bool Eventually(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  platform::ScopedAdapterTable adapters_{{}};
};

TEST_F(NetworkWatchTest, ABurstOfChangesGivesOnePushAfterTheLast) {
  for (int i = 0; i < 10; ++i) {
    adapters_.Replace({});  // an adapter change raises both notifications
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  EXPECT_TRUE(runtime_->OwnAddressesStale());
  EXPECT_EQ(Pushes(), 1u) << "nothing before the window has passed";
  EXPECT_TRUE(Eventually([&] { return Pushes() == 2u; }));
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_EQ(Count(LogText(), kPushed), 1);
}

TEST_F(NetworkWatchTest, AStopDuringTheWindowEndsTheWorkerWithoutARefresh) {
  platform::RaiseNetworkChange(platform::NetworkChangeKind::UnicastAddress);
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_EQ(Pushes(), 1u);
  EXPECT_EQ(platform::NetworkChangeRegistrationCount(), 0u);
  // A change after the stop signals nothing.
  platform::RaiseNetworkChange(platform::NetworkChangeKind::Interface);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, kPushed), 0);
  EXPECT_NE(log.find("network-prefix worker stopped"), std::string::npos);
}

TEST_F(NetworkWatchTest, AFailedPushLeavesOneWarningAndTheWorkerWaitsForTheNextChange) {
  constexpr char kWarning[] = "[warning] Failed to refresh driver local prefixes after network change (0x800705AA)";
  std::atomic<bool> fail{true};
  device_.On(IOCTL_QUILL_SET_CONFIG, [&](const ScriptedCall&) {
    return fail.load() ? ScriptedAnswer{platform::STATUS_INSUFFICIENT_RESOURCES, 0, {}} : ScriptedAnswer{};
  });
  platform::RaiseNetworkChange(platform::NetworkChangeKind::Interface);
  ASSERT_TRUE(Eventually([&] { return Count(LogText(), kWarning) == 1; })) << LogText();
  EXPECT_EQ(Pushes(), 2u) << "the start's push and the failed one, no retry";
  fail = false;
  platform::RaiseNetworkChange(platform::NetworkChangeKind::Interface);
  ASSERT_TRUE(Eventually([&] { return Count(LogText(), kPushed) == 1; })) << LogText();
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, kWarning), 1);
  EXPECT_EQ(Count(log, kPushed), 1);
  EXPECT_EQ(Pushes(), 3u);
}

TEST_F(RuntimeTest, WithoutNotificationsThereIsNoNetworkPrefixWorker) {
  InstallDriver();
  platform::FailNextNetworkChangeRegistration(platform::NetworkChangeKind::UnicastAddress, platform::ERROR_NOT_SUPPORTED);
  platform::FailNextNetworkChangeRegistration(platform::NetworkChangeKind::Interface, platform::ERROR_NOT_SUPPORTED);
  MakeRuntime();
  StartRunning();
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  const std::string log = LogText();
  EXPECT_NE(log.find("Failed to register unicast address change notification; error=50"), std::string::npos);
  EXPECT_NE(log.find("Failed to register IP interface change notification; error=50"), std::string::npos);
  EXPECT_EQ(log.find("Registered network change notifications"), std::string::npos);
  EXPECT_EQ(log.find("network-prefix"), std::string::npos);
}

}  // namespace
}  // namespace quill
