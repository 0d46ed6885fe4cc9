// The network change watch: debounce, stop during the window, failed
// pushes and missing registrations. The debounce runs on a machine clock that
// moves only when a test publishes a time, so a loaded machine cannot end a
// window early.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "host/tests/runtime_fixture.h"
#include "platform/clock.h"
#include "platform/ip_adapters.h"
#include "platform/machine_clock.h"
#include "platform/network_change.h"

namespace quill {
namespace {

using testing::RuntimeTest;
using testing::ScriptedAnswer;
using testing::ScriptedCall;

constexpr char kPushed[] = "Applied driver runtime config; reason=networkAddressChange";

class NetworkWatchTest : public RuntimeTest {
 protected:
  static constexpr std::int64_t kStartTime = 134'115'840'000'000'000LL;  // 2026-01-01 UTC
  static constexpr std::uint64_t kStartInterruptTime = 36'000'000'000ULL;  // an hour after boot

  void SetUp() override {
    InstallDriver();
    MakeRuntime();
    StartRunning();
  }
  std::size_t Pushes() const { return device_.CallsOf(IOCTL_QUILL_SET_CONFIG).size(); }

  static std::unique_ptr<platform::MachineClock> OpenClock(const std::string& path) {
    std::string error;
    auto clock = platform::MachineClock::Open(path, error);
    if (!clock) throw std::runtime_error(path + ": " + error);
    return clock;
  }
  void PublishAfterStart(std::chrono::milliseconds after) {
    const std::int64_t units = after.count() * 10'000;
    clockFile_.Publish(kStartTime + units, kStartInterruptTime + static_cast<std::uint64_t>(units));
  }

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
  // Moves the machine clock on a window at a time until `done`: the worker
  // takes its window's end from the clock whenever it gets to run, which on a
  // loaded machine may be after a publication.
  template <typename Done>
  bool AfterWindows(Done&& done) {
    return Eventually([&] {
      if (done()) return true;
      elapsed_ += ShortTiming().networkDebounce;
      PublishAfterStart(elapsed_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return done();
    });
  }
  // Whether the pushes stay at `count` for a short look: with the clock
  // standing, no window can end, so nothing is there to wait for.
  bool PushesStayAt(std::size_t count) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Pushes() == count;
  }

  platform::MachineClockFile clockFile_{machine_.RootHostPath() + "/machine-clock", kStartTime, kStartInterruptTime};
  std::unique_ptr<platform::MachineClock> clock_ = OpenClock(clockFile_.Path());
  platform::ScopedClockOverride onMachineClock_{*clock_};
  std::chrono::milliseconds elapsed_{0};
  platform::ScopedAdapterTable adapters_{{}};
};

TEST_F(NetworkWatchTest, ABurstOfChangesGivesOnePushAfterTheLast) {
  for (int i = 0; i < 10; ++i) {
    adapters_.Replace({});  // an adapter change raises both notifications
  }
  EXPECT_TRUE(runtime_->OwnAddressesStale());
  EXPECT_TRUE(PushesStayAt(1u)) << "nothing while the clock stands";
  elapsed_ = ShortTiming().networkDebounce - std::chrono::milliseconds(1);
  PublishAfterStart(elapsed_);
  EXPECT_TRUE(PushesStayAt(1u)) << "nothing before the window has passed";
  EXPECT_TRUE(AfterWindows([&] { return Pushes() == 2u; }));
  EXPECT_TRUE(PushesStayAt(2u)) << "one push for the whole burst";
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
  ASSERT_TRUE(AfterWindows([&] { return Count(LogText(), kWarning) == 1; })) << LogText();
  EXPECT_EQ(Pushes(), 2u) << "the start's push and the failed one, no retry";
  fail = false;
  elapsed_ += 3 * ShortTiming().networkDebounce;
  PublishAfterStart(elapsed_);
  EXPECT_TRUE(PushesStayAt(2u)) << "no retry in the windows after the failed push";
  platform::RaiseNetworkChange(platform::NetworkChangeKind::Interface);
  ASSERT_TRUE(AfterWindows([&] { return Count(LogText(), kPushed) == 1; })) << LogText();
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
