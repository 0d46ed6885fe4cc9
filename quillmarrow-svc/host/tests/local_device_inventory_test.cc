#include "host/local_device_inventory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "common/tests/service_log_file.h"
#include "database/app_db.h"
#include "database/tests/sqlite_cli.h"
#include "host/passive_listener_adapter.h"
#include "platform/fault_injection.h"
#include "platform/local_network.h"
#include "platform/machine_clock.h"
#include "platform/sockets.h"
#include "platform/test_machine.h"
#include "quilldrv/control_interface.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kStartTime = 134'115'840'000'000'000LL;  // 2026-01-01 UTC
constexpr std::uint64_t kStartInterruptTime = 36'000'000'000ULL;
constexpr std::int64_t kStartUnix = (kStartTime - 116'444'736'000'000'000LL) / 10'000'000;
constexpr char16_t kFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";

std::unique_ptr<platform::MachineClock> OpenClock(const std::string& path) {
  std::string error;
  auto clock = platform::MachineClock::Open(path, error);
  if (!clock) throw std::runtime_error(path + ": " + error);
  return clock;
}

std::vector<std::uint8_t> EmptySnapshot() {
  QUILL_NODE_SNAPSHOT header{};
  header.totalSize = sizeof header;
  std::vector<std::uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

LocalDeviceDetection Detection(std::uint32_t interfaceIndex, std::array<std::uint8_t, 16> address) {
  LocalDeviceDetection detection;
  detection.source = "cnn";
  detection.reason = "test";
  detection.evidenceLevel = 40;
  detection.interfaceIndex = interfaceIndex;
  detection.addressFamily = 4;
  detection.ipAddr = address;
  detection.detectionTime = kStartUnix;
  detection.observedFromTraffic = true;
  return detection;
}

// The inventory over recording ports, a database of a throw-away machine,
// the machine's manual clock and an empty simulated local network.
class LocalDeviceInventoryTest : public ::testing::Test {
 protected:
  LocalDeviceInventoryTest() {
    ServiceLog::Shutdown();
    database_.Open();
    config_.localDeviceRefreshMinIntervalMs = 1000;
    inventory_ = std::make_unique<LocalDeviceInventory>(Ports(), nullptr);
    inventory_->Active().probeTimeoutMs = 50;
  }
  ~LocalDeviceInventoryTest() override {
    Stop();
    for (std::thread& worker : workers_) worker.join();
    inventory_.reset();
    ServiceLog::Shutdown();
  }

  LocalDevicePorts Ports() {
    LocalDevicePorts ports;
    ports.stopRequested = [this] { return stop_.load(); };
    ports.stopEvent = stopEvent_.Duplicate();
    ports.wakeEvent = wakeEvent_.Duplicate();
    ports.config = [this] {
      std::lock_guard lock(mutex_);
      return config_;
    };
    ports.takeWake = [this] {
      std::lock_guard lock(mutex_);
      std::optional<std::string> reason = std::move(wake_);
      wake_.reset();
      return reason;
    };
    ports.wake = [this](std::string_view reason) { Wake(reason); };
    ports.nodeSnapshot = [this] {
      std::unique_lock lock(mutex_);
      ++snapshots_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holdSnapshot_ || stop_; });
      return EmptySnapshot();
    };
    ports.database = &database_;
    ports.publishSecurityEvents = [this] { ++securityPublished_; };
    ports.broadcast = [this](std::string_view topic, std::string_view message) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(topic) + " " + std::string(message));
      changed_.notify_all();
    };
    ports.enqueueReverseLookups = [](const std::vector<IpAddressKey>&) {};
    ports.localAddresses = [this]() -> std::optional<std::vector<LocalAddress>> { return own_; };
    ports.takeAddressesChanged = [] { return false; };
    return ports;
  }

  void Wake(std::string_view reason) {
    {
      std::lock_guard lock(mutex_);
      wake_ = std::string(reason);
    }
    wakeEvent_.Set();
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    stopEvent_.Set();
    inventory_->WakeQueue();
  }
  void StartDeviceWorker() { workers_.emplace_back([this] { inventory_->LocalDeviceLoop(); }); }
  void StartDiscoveryWorker() { workers_.emplace_back([this] { inventory_->LocalDiscoveryLoop(); }); }

  // Waits (in host time) until `done` holds; false after 10 s.
  template <typename F>
  bool WaitFor(F&& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return done(); });
  }
  bool WaitForEvent(const std::string& prefix) {
    return WaitFor([&] {
      return std::any_of(events_.begin(), events_.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    });
  }
  void PublishAfterStart(std::chrono::milliseconds after) {
    const std::int64_t units = after.count() * 10'000;
    clockFile_.Publish(kStartTime + units, kStartInterruptTime + static_cast<std::uint64_t>(units));
  }
  std::string Sql(const std::string& query) {
    return testing::SqliteCli(machine_.HostPath(std::u16string(kFolder) + u"\\quill-stats.db"), query);
  }

  platform::TestMachine machine_;
  platform::MachineClockFile clockFile_{machine_.RootHostPath() + "/machine-clock", kStartTime, kStartInterruptTime};
  std::unique_ptr<platform::MachineClock> clock_ = OpenClock(clockFile_.Path());
  platform::ScopedClockOverride onMachineClock_{*clock_};
  platform::ScopedLocalNetwork network_{{}};
  AppDb database_{std::u16string(kFolder)};

  std::mutex mutex_;
  std::condition_variable changed_;
  ServiceConfig config_;
  std::optional<std::string> wake_;
  bool holdSnapshot_ = false;
  int snapshots_ = 0;
  std::vector<std::string> events_;
  std::optional<std::vector<LocalAddress>> own_ = std::vector<LocalAddress>{{12, 4, {192, 168, 1, 5}}};
  std::atomic<int> securityPublished_{0};
  std::atomic<bool> stop_{false};
  platform::Event stopEvent_{platform::EventReset::Manual};
  platform::Event wakeEvent_{platform::EventReset::Auto};
  std::unique_ptr<LocalDeviceInventory> inventory_;
  std::vector<std::thread> workers_;
};

TEST_F(LocalDeviceInventoryTest, OwnEndpointsAreNotStoredAlsoWithoutAnInterface) {
  const bool stored =
      inventory_->StoreLocalDeviceDetections({Detection(12, {192, 168, 1, 5}), Detection(0, {192, 168, 1, 5})});
  EXPECT_FALSE(stored);
  EXPECT_EQ(inventory_->RecentEndpoints().Snapshot(kStartUnix, 10).endpoints.size(), 0u);
}

TEST_F(LocalDeviceInventoryTest, AnOwnAddressSeenOnAnotherInterfaceIsKept) {
  inventory_->StoreLocalDeviceDetections({Detection(13, {192, 168, 1, 5})});
  const RecentEndpointSnapshot recent = inventory_->RecentEndpoints().Snapshot(kStartUnix, 10);
  ASSERT_EQ(recent.endpoints.size(), 1u);
  EXPECT_EQ(recent.endpoints[0].interfaceIndex, 13u);
}

TEST_F(LocalDeviceInventoryTest, UnreadableOwnAddressesStoreUnfiltered) {
  own_.reset();
  inventory_->StoreLocalDeviceDetections({Detection(12, {192, 168, 1, 5})});
  EXPECT_NE(testing::ServiceLogText(machine_).find(
                "Could not refresh assigned local addresses; self-endpoint filtering is temporarily unavailable"),
            std::string::npos);
}

// The switch logs what the real listener's start gave; with every port
// held by another program no group opens.
TEST_F(LocalDeviceInventoryTest, PassiveDiscoveryLogsWhetherAGroupCouldBeOpened) {
  struct Case {
    bool portsHeld;
    const char* logged;
  };
  for (const Case c : {Case{false, "Passive discovery listening"},
                       Case{true, "Passive discovery enabled, but no multicast group could be opened"}}) {
    SCOPED_TRACE(c.logged);
    std::optional<platform::ScopedFault> held;
    if (c.portsHeld) held.emplace(platform::socket_fault::kBind, platform::WSAEADDRINUSE);
    inventory_ = std::make_unique<LocalDeviceInventory>(Ports(), MakePassiveListener());
    inventory_->ApplyPassiveDiscoveryState();
    EXPECT_EQ(inventory_->PassiveListenerRunning(), !c.portsHeld);
    EXPECT_NE(testing::ServiceLogText(machine_).find(c.logged), std::string::npos);
  }
}

TEST_F(LocalDeviceInventoryTest, ASyncWithoutEvidenceAnnouncesNothingButQueuesABalancedRun) {
  QUILL_NODE_FLOW flow{};
  flow.interfaceIndex = 12;
  flow.direction = 0;
  flow.protocol = 6;
  flow.ipVersion = 4;
  flow.remotePort = 50000;
  const std::array<std::uint8_t, 4> peer{192, 168, 1, 20};
  std::memcpy(flow.remoteAddress, peer.data(), 4);
  QUILL_NODE_SNAPSHOT header{};
  header.flowCount = 1;
  header.flowsOffset = sizeof header;
  header.totalSize = sizeof header + sizeof flow;
  std::vector<std::uint8_t> snapshot(header.totalSize);
  std::memcpy(snapshot.data(), &header, sizeof header);
  std::memcpy(snapshot.data() + sizeof header, &flow, sizeof flow);
  inventory_->SyncLocalDeviceDetections(snapshot, std::chrono::system_clock::now(), "localIncomingCnn");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(securityPublished_.load(), 0);
  EXPECT_TRUE(inventory_->DiscoveryPending("balanced:12:4:192.168.1.20"));
}

TEST_F(LocalDeviceInventoryTest, ASyncWithoutDetectionsQueuesNothing) {
  inventory_->SyncLocalDeviceDetections(EmptySnapshot(), std::chrono::system_clock::now(), "scheduled");
  EXPECT_FALSE(inventory_->DiscoveryPending("balanced:seedless"));
  EXPECT_TRUE(events_.empty());
}

TEST_F(LocalDeviceInventoryTest, WakesDuringASyncGiveOneMoreSyncWithTheLastReason) {
  {
    std::lock_guard lock(mutex_);
    holdSnapshot_ = true;
  }
  StartDeviceWorker();
  Wake("startupBaseline");
  ASSERT_TRUE(WaitFor([this] { return snapshots_ == 1; }));
  Wake("a");
  Wake("b");
  Wake("c");
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(wake_, "c");  // the last writer wins
    holdSnapshot_ = false;
    changed_.notify_all();
  }
  // The next sync waits for the minimum interval on the machine's clock.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(snapshots_, 1);
  PublishAfterStart(1000ms);
  ASSERT_TRUE(WaitFor([this] { return snapshots_ == 2; }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(snapshots_, 2);
  EXPECT_FALSE(wake_.has_value());
}

TEST_F(LocalDeviceInventoryTest, AStopDuringTheIntervalWaitEndsTheWorkerWithoutASync) {
  StartDeviceWorker();
  Wake("startupBaseline");
  ASSERT_TRUE(WaitFor([this] { return snapshots_ == 1; }));
  PublishAfterStart(200ms);
  Wake("localIncomingCnn");
  std::this_thread::sleep_for(100ms);
  Stop();
  workers_.front().join();
  workers_.clear();
  EXPECT_EQ(snapshots_, 1);
}

TEST_F(LocalDeviceInventoryTest, ATryHardRunWithoutResultsIsCompletedAndAnnounced) {
  StartDiscoveryWorker();
  LocalDiscoveryRequest request;
  request.mode = LocalDiscoveryMode::TryHard;
  request.reason = "manualTryHard";
  request.options.probeTimeoutMs = 50;
  ASSERT_TRUE(inventory_->EnqueueLocalDiscovery(request));
  ASSERT_TRUE(WaitForEvent("local_devices.changed {\"reason\":\"discoveryRun\",\"runId\":1}"));
  const auto run = database_.GetLatestLocalDiscoveryRun();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, "completed");
  EXPECT_EQ(run->detectionCount, 0);
  EXPECT_EQ(run->candidateHostCount, 0);
}

TEST_F(LocalDeviceInventoryTest, ARangeGivesItsCandidateCountAndAStopCancelsTheRun) {
  StartDiscoveryWorker();
  LocalDiscoveryRequest request;
  request.mode = LocalDiscoveryMode::TryHard;
  request.reason = "manualTryHard";
  request.startAddress = "10.0.0.1";
  request.endAddress = "10.0.0.50";
  request.options.hasRange = true;
  request.options.startAddress = 0x0A000001;
  request.options.endAddress = 0x0A000032;
  request.options.probeTimeoutMs = 1000;
  request.options.overallTimeoutSeconds = 60;
  ASSERT_TRUE(inventory_->EnqueueLocalDiscovery(request));
  std::optional<LocalDiscoveryRun> running;
  for (int i = 0; i < 200 && !running; ++i) {
    running = database_.GetLatestLocalDiscoveryRun();
    if (!running) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(running);
  EXPECT_EQ(running->candidateHostCount, 50);
  EXPECT_EQ(running->status, "running");
  Stop();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  const auto run = database_.GetLatestLocalDiscoveryRun();
  EXPECT_EQ(run->status, "cancelled");
  EXPECT_EQ(run->detectionCount, 0);
  EXPECT_EQ(database_.GetLocalDeviceCounts(kStartUnix, 0).totalCount, 0);
}

// Regression: an error in one request ended the worker for good and left
// its run "running"; now the run fails with its error and the next runs.
TEST_F(LocalDeviceInventoryTest, AFailedRunIsMarkedFailedAndTheWorkerGoesOn) {
  Sql("CREATE TRIGGER failCompletion BEFORE UPDATE ON localDiscoveryRuns WHEN NEW.status = 'completed' "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  StartDiscoveryWorker();
  LocalDiscoveryRequest request;
  request.mode = LocalDiscoveryMode::TryHard;
  request.options.probeTimeoutMs = 50;
  ASSERT_TRUE(inventory_->EnqueueLocalDiscovery(request));
  ASSERT_TRUE(WaitForEvent("local_devices.changed {\"reason\":\"discoveryRun\",\"runId\":1}"));
  auto run = database_.GetLatestLocalDiscoveryRun();
  EXPECT_EQ(run->status, "failed");
  EXPECT_FALSE(run->errorMessage.empty());
  Sql("DROP TRIGGER failCompletion;");
  request.options.probeTimeoutMs = 60;  // another key
  ASSERT_TRUE(inventory_->EnqueueLocalDiscovery(request));
  PublishAfterStart(1000ms);  // the worker's pause after a failure
  ASSERT_TRUE(WaitForEvent("local_devices.changed {\"reason\":\"discoveryRun\",\"runId\":2}"));
  EXPECT_EQ(database_.GetLatestLocalDiscoveryRun()->status, "completed");
}

// Regression: a failing compose left its key pending, so that every later
// compose answered busy; now the key goes with the failed run.
TEST_F(LocalDeviceInventoryTest, AFailedComposeReleasesItsKey) {
  LocalDeviceDetection device = Detection(12, {192, 168, 1, 30});
  device.hasMac = true;
  device.macAddr = {0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C};
  device.macLength = 6;
  device.evidenceLevel = 90;
  device.confirmsAddressBinding = true;
  ASSERT_TRUE(inventory_->StoreLocalDeviceDetections({device}));
  const auto devices = database_.ListLocalDevices(kStartUnix, 10);
  ASSERT_EQ(devices.size(), 1u);
  Sql("CREATE TRIGGER failCompose BEFORE UPDATE OF descriptiveStale ON localDevices "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;");
  StartDiscoveryWorker();
  LocalDiscoveryRequest compose;
  compose.compose = true;
  compose.reason = "compose";
  compose.seeds = {device};
  compose.composeDeviceIds = {devices[0].id};
  ASSERT_TRUE(inventory_->EnqueueLocalDiscovery(compose));
  ASSERT_TRUE(WaitFor([&] { return !inventory_->ComposePending(); }));
  {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(std::none_of(events_.begin(), events_.end(),
                             [](const std::string& e) { return e.find("composed") != std::string::npos; }));
  }
  Sql("DROP TRIGGER failCompose;");
  ASSERT_TRUE(inventory_->EnqueueLocalDiscovery(compose));
  PublishAfterStart(1000ms);  // the worker's pause after a failure
  ASSERT_TRUE(WaitForEvent("local_devices.changed {\"reason\":\"composed\",\"runId\":0}"));
}

TEST_F(LocalDeviceInventoryTest, AComposeRunReleasesItsKeyAndAnnouncesComposed) {
  StartDiscoveryWorker();
  LocalDiscoveryRequest compose;
  compose.compose = true;
  compose.reason = "compose";
  ASSERT_TRUE(inventory_->EnqueueLocalDiscovery(compose));
  EXPECT_TRUE(inventory_->ComposePending());
  ASSERT_TRUE(WaitForEvent("local_devices.changed {\"reason\":\"composed\",\"runId\":0}"));
  EXPECT_FALSE(inventory_->ComposePending());
  EXPECT_TRUE(inventory_->EnqueueLocalDiscovery(compose));
}

TEST_F(LocalDeviceInventoryTest, TheReasonIsEscaped) {
  inventory_->PublishLocalDevicesChanged("a\"b", 7);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0], "local_devices.changed {\"reason\":\"a\\\"b\",\"runId\":7}");
}

TEST_F(LocalDeviceInventoryTest, PeriodicMulticastIsQueuedAtMostEveryFiveMinutes) {
  constexpr char kKey[] = "balanced:seedless";
  const auto now = std::chrono::system_clock::now();
  inventory_->RunStatsDuties(now);
  EXPECT_TRUE(inventory_->DiscoveryPending(kKey));
  StartDiscoveryWorker();
  ASSERT_TRUE(WaitFor([&] { return !inventory_->DiscoveryPending(kKey); }));
  Stop();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  PublishAfterStart(299s);
  inventory_->RunStatsDuties(now);
  EXPECT_FALSE(inventory_->DiscoveryPending(kKey));
  PublishAfterStart(300s);
  inventory_->RunStatsDuties(now);
  EXPECT_TRUE(inventory_->DiscoveryPending(kKey));
}

TEST_F(LocalDeviceInventoryTest, NoPeriodicMulticastWhileActiveDiscoveryIsOff) {
  {
    std::lock_guard lock(mutex_);
    config_.activeDiscoveryEnabled = false;
  }
  inventory_->RunStatsDuties(std::chrono::system_clock::now());
  EXPECT_FALSE(inventory_->DiscoveryPending("balanced:seedless"));
}

}  // namespace
}  // namespace quill
