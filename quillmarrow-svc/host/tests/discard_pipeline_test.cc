#include "host/discard_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/service_log_file.h"
#include "platform/clock.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

std::size_t CountOf(const std::string& text, std::string_view line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// The pipeline over a scripted driver, a database that can be made to fail,
// a recorded broadcast and a manual clock. Each batch carries its drain
// number in its records' localPort, so that the order can be checked.
class DiscardPipelineTest : public ::testing::Test {
 protected:
  DiscardPipelineTest() {
    ServiceLog::Shutdown();  // the log file of this test's machine
    ports_.stopRequested = [this] { return stop_.load(); };
    ports_.waitForStop = [this](std::uint32_t timeoutMs) {
      // The retry delays shortened: only the order of events matters here.
      ++stopWaits_;
      return platform::WaitForEvent(ports_.stopEvent, std::min<std::uint32_t>(timeoutMs, 2)) == platform::WAIT_OBJECT_0;
    };
    ports_.config = [this] {
      std::lock_guard lock(mutex_);
      return config_;
    };
    ports_.drainDriver = [this](std::int32_t maxRecords) {
      std::lock_guard lock(mutex_);
      ++drains_;
      return driver_(maxRecords);
    };
    ports_.processPath = [](std::uint32_t) { return std::u16string(u"C:\\Apps\\app.exe"); };
    ports_.storeBatch = [this](const DiscardTelemetryBatch& batch, std::int32_t, std::int32_t, std::int32_t) {
      std::lock_guard lock(mutex_);
      ++storeAttempts_;
      if (databaseFails_) throw std::runtime_error("database is locked");
      stored_.push_back(DrainNumber(batch));
      storedRecordCounts_.push_back(batch.records.size());
      changed_.notify_all();
    };
    ports_.publishDiscardsChanged = [this](std::size_t eventCount) {
      std::lock_guard lock(mutex_);
      announced_.push_back(eventCount);
      changed_.notify_all();
    };
    ports_.runAnalysis = [] {};
    ports_.publishSecurityEvents = [] {};
  }
  ~DiscardPipelineTest() override {
    RequestStop();
    for (std::thread& worker : workers_) worker.join();
    ServiceLog::Shutdown();
  }

  // `records` records of the next drain, `remaining` left in the driver.
  DiscardTelemetryBatch Batch(std::size_t records, std::uint64_t remaining = 0) {
    DiscardTelemetryBatch batch;
    batch.records.resize(records);
    for (QUILL_DISCARD_RECORD& record : batch.records) {
      record.localPort = static_cast<std::uint32_t>(drains_);
      record.processId = 300;
    }
    batch.eventsRemaining = remaining;
    return batch;
  }
  static int DrainNumber(const DiscardTelemetryBatch& batch) {
    return batch.records.empty() ? 0 : static_cast<int>(batch.records.front().localPort);
  }

  void RequestStop() {
    stop_.store(true);
    ports_.stopEvent.Set();
    ring_.CloseProducer();
  }
  void StartCapture() {
    workers_.emplace_back([this] { DiscardPipeline(ring_, ports_).CaptureLoop(); });
  }
  void StartIngest() {
    workers_.emplace_back([this] { DiscardPipeline(ring_, ports_).IngestLoop(); });
  }
  template <typename Predicate>
  bool WaitUntil(Predicate predicate) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!predicate()) {
      if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 5ms)) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline) {
        return predicate();
      }
    }
    return true;
  }
  std::string LogText() { return testing::ServiceLogText(machine_); }
  void ClearLog() {
    ServiceLog::Shutdown();
    if (machine_.Exists(testing::kServiceLogFile)) machine_.Remove(testing::kServiceLogFile);
  }

  platform::TestMachine machine_;
  DiscardBatchRing ring_;
  DiscardPorts ports_;
  std::atomic<bool> stop_{false};
  std::atomic<int> stopWaits_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  ServiceConfig config_;                                                // mutex_
  std::function<DiscardTelemetryBatch(std::int32_t)> driver_;           // mutex_
  int drains_ = 0;                                                      // mutex_
  int storeAttempts_ = 0;                                               // mutex_
  bool databaseFails_ = false;                                          // mutex_
  std::vector<int> stored_;                                             // mutex_: drain numbers
  std::vector<std::size_t> storedRecordCounts_;                         // mutex_
  std::vector<std::size_t> announced_;                                  // mutex_
  std::vector<std::thread> workers_;
};

TEST_F(DiscardPipelineTest, AnEmptyDrainEndsTheWakeWithoutQueueingOrRearming) {
  driver_ = [this](std::int32_t) { return Batch(0); };
  ports_.captureWake.Reset();
  DiscardPipeline(ring_, ports_).CaptureDiscards();
  EXPECT_EQ(drains_, 1);
  EXPECT_EQ(ring_.Count(), 0u);
  EXPECT_FALSE(ports_.captureWake.IsSet());
}

TEST_F(DiscardPipelineTest, TelemetryOffLeavesTheDriverAlone) {
  config_.discardTelemetryEnabled = false;
  driver_ = [this](std::int32_t) { return Batch(5); };
  DiscardPipeline(ring_, ports_).CaptureDiscards();
  EXPECT_EQ(drains_, 0);
}

TEST_F(DiscardPipelineTest, ADrainThatKeepsFindingMoreStopsAfterEightAndRearms) {
  config_.discardEventBatchMaxCount = 16;
  std::vector<std::int32_t> limits;
  driver_ = [&](std::int32_t maxRecords) {
    limits.push_back(maxRecords);
    return Batch(16, 1000);
  };
  ports_.captureWake.Reset();
  DiscardPipeline(ring_, ports_).CaptureDiscards();
  EXPECT_EQ(drains_, 8);
  EXPECT_EQ(ring_.Count(), 8u);
  EXPECT_EQ(ring_.QueuedRecords(), 128u);
  EXPECT_EQ(limits, std::vector<std::int32_t>(8, 16));
  EXPECT_TRUE(ports_.captureWake.IsSet());
}

TEST_F(DiscardPipelineTest, ADrainWithoutMoreEndsTheWakeAfterQueueing) {
  driver_ = [this](std::int32_t) { return Batch(3, drains_ < 2 ? 1 : 0); };
  ports_.captureWake.Reset();
  DiscardPipeline(ring_, ports_).CaptureDiscards();
  EXPECT_EQ(drains_, 2);
  EXPECT_EQ(ring_.Count(), 2u);
  EXPECT_FALSE(ports_.captureWake.IsSet());
}

TEST_F(DiscardPipelineTest, QueuedBatchesCarryPathsAndAttribution) {
  driver_ = [this](std::int32_t) {
    DiscardTelemetryBatch batch = Batch(3);
    batch.records[1].processId = 4;
    batch.records[2].filterId = 77;
    batch.records[2].eventTime = static_cast<std::uint64_t>(platform::UnixSecondsToFileTime(1000));
    return batch;
  };
  int catalogCalls = 0;
  ports_.filterHistory = [](std::uint64_t filterId) {
    RuntimeFilterAttribution entry;
    entry.filterId = filterId;
    entry.appIdentityId = 42;
    entry.installedTime = 900;
    return std::vector<RuntimeFilterAttribution>{entry};
  };
  ports_.recordFilters = [&](DiscardTelemetryBatch& batch) {
    ++catalogCalls;
    batch.filterSnapshotIds.assign(batch.records.size(), 0);
    batch.filterSnapshotIds[2] = 5;
  };
  DiscardPipeline(ring_, ports_).CaptureDiscards();
  ring_.CloseBoth();
  const auto batch = ring_.Take();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->processPaths, (std::vector<std::u16string>{u"C:\\Apps\\app.exe", u"", u"C:\\Apps\\app.exe"}));
  EXPECT_EQ(batch->appIdentityIds, (std::vector<std::int64_t>{0, 0, 42}));
  EXPECT_EQ(batch->filterSnapshotIds, (std::vector<std::uint64_t>{0, 0, 5}));
  EXPECT_EQ(catalogCalls, 1);
}

TEST_F(DiscardPipelineTest, AFailedAttributionStillQueuesTheBatch) {
  driver_ = [this](std::int32_t) { return Batch(2); };
  ports_.processPath = [](std::uint32_t) -> std::u16string { throw std::runtime_error("process table gone"); };
  DiscardPipeline(ring_, ports_).CaptureDiscards();
  EXPECT_EQ(ring_.Count(), 1u);
  EXPECT_EQ(CountOf(LogText(), "Discard attribution unavailable for part of the captured batch"), 1u);
}

TEST_F(DiscardPipelineTest, ADropOnlyBatchIsStoredAndAnnouncedWithoutWakingTheAnalysis) {
  DiscardTelemetryBatch dropOnly;
  dropOnly.droppedEventCount = 12;
  ring_.Push(std::move(dropOnly));
  ring_.Push(Batch(2));
  ring_.CloseBoth();
  DiscardPipeline(ring_, ports_).IngestLoop();
  EXPECT_EQ(storedRecordCounts_, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(announced_, (std::vector<std::size_t>{0, 2}));
  // Only the batch with records woke the analysis.
  EXPECT_TRUE(ports_.analysisWake.IsSet());
  EXPECT_EQ(platform::WaitForEvent(ports_.analysisWake, 0), platform::WAIT_OBJECT_0);
  EXPECT_FALSE(ports_.analysisWake.IsSet());

  DiscardTelemetryBatch another;
  another.droppedEventCount = 1;
  DiscardBatchRing ring;
  ring.Push(std::move(another));
  ring.CloseBoth();
  DiscardPipeline(ring, ports_).IngestLoop();
  EXPECT_FALSE(ports_.analysisWake.IsSet());
}

// While the database fails the ring fills to its bound, then the capture
// stops draining; once the database recovers every kept batch is stored in
// the order drained.
TEST_F(DiscardPipelineTest, AFailingDatabaseBoundsTheRingAndKeepsEveryBatchInOrder) {
  struct Case {
    std::int32_t batchMax;
    std::size_t ringBatches;
  } cases[] = {{16, DiscardBatchRing::kSlots}, {1024, DiscardBatchRing::kMaxRecords / 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batchMax);
    DiscardBatchRing ring;
    stop_ = false;
    ports_.stopEvent.Reset();
    {
      std::lock_guard lock(mutex_);
      config_.discardEventBatchMaxCount = c.batchMax;
      databaseFails_ = true;
      drains_ = storeAttempts_ = 0;
      stored_.clear();
      driver_ = [this, &c](std::int32_t) { return Batch(static_cast<std::size_t>(c.batchMax), 1); };
    }
    ClearLog();
    ports_.captureWake.Set();
    std::thread capture([&] { DiscardPipeline(ring, ports_).CaptureLoop(); });
    std::thread ingest([&] { DiscardPipeline(ring, ports_).IngestLoop(); });

    // One batch is out with the ingest worker, the ring full behind it.
    ASSERT_TRUE(WaitUntil([&] { return storeAttempts_ >= 3 && ring.Count() == c.ringBatches; }));
    {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(drains_, static_cast<int>(c.ringBatches) + 1);
      EXPECT_LE(ring.QueuedRecords(), DiscardBatchRing::kMaxRecords);
      databaseFails_ = false;
    }
    ASSERT_TRUE(WaitUntil([&] { return stored_.size() >= c.ringBatches + 5; }));
    stop_ = true;
    ports_.stopEvent.Set();
    ring.CloseProducer();
    capture.join();
    ingest.join();
    std::vector<int> inOrder(stored_.size());
    for (std::size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = static_cast<int>(i) + 1;  // drains count from 1
    EXPECT_EQ(stored_, inOrder);
    // One line for the batch that met the failing database.
    EXPECT_EQ(CountOf(LogText(), "Discard persistence failed; retaining batch for retry"), 1u);
  }
}

// Batches still in the ring when the service stops are stored before the
// ingest worker ends.
TEST_F(DiscardPipelineTest, AStopStoresTheBatchesStillInTheRing) {
  for (std::size_t records : {4, 5, 6}) ring_.Push(Batch(records));
  stop_ = true;
  ring_.CloseBoth();
  DiscardPipeline(ring_, ports_).IngestLoop();
  EXPECT_EQ(ring_.Count(), 0u);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(storedRecordCounts_, (std::vector<std::size_t>{4, 5, 6}));
}

TEST_F(DiscardPipelineTest, AStopWhileTheDatabaseFailsDropsEachBatchWithItsOwnLine) {
  databaseFails_ = true;
  for (int i = 0; i < 3; ++i) {
    DiscardTelemetryBatch batch = Batch(4 + static_cast<std::size_t>(i));
    batch.droppedEventCount = 9;
    ring_.Push(std::move(batch));
  }
  stop_ = true;
  ring_.CloseBoth();
  DiscardPipeline(ring_, ports_).IngestLoop();
  EXPECT_EQ(ring_.Count(), 0u);
  const std::string log = LogText();
  EXPECT_EQ(CountOf(log, "Discard persistence failed; retaining batch for retry"), 3u);
  for (const char* line : {"unsaved records=4 driverLoss=9", "unsaved records=5 driverLoss=9",
                           "unsaved records=6 driverLoss=9"}) {
    EXPECT_EQ(CountOf(log, std::string("Discard persistence unavailable during shutdown; ") + line), 1u) << line;
  }
  EXPECT_TRUE(announced_.empty());
}

TEST_F(DiscardPipelineTest, AnAlwaysFailingBatchIsRetriedEverySecond) {
  std::vector<std::uint32_t> waits;
  ports_.waitForStop = [&](std::uint32_t timeoutMs) {
    waits.push_back(timeoutMs);
    return waits.size() == 5;  // the stop arrives during the fifth wait
  };
  databaseFails_ = true;
  ring_.Push(Batch(1));
  ring_.CloseBoth();
  stop_ = false;
  std::thread ingest([&] { DiscardPipeline(ring_, ports_).IngestLoop(); });
  ASSERT_TRUE(WaitUntil([&] { return storeAttempts_ >= 6; }));
  stop_ = true;
  ingest.join();
  EXPECT_EQ(std::vector<std::uint32_t>(waits.begin(), waits.begin() + 5), std::vector<std::uint32_t>(5, 1000));
}

TEST_F(DiscardPipelineTest, MalformedDriverRepliesAreLoggedOnceAndTheirEndOnce) {
  for (const char* text : {"Truncated discard telemetry header", "Invalid discard telemetry batch length",
                           "Invalid discard loss interval"}) {
    SCOPED_TRACE(text);
    ClearLog();
    DiscardBatchRing ring;
    stop_ = false;
    ports_.stopEvent.Reset();
    {
      std::lock_guard lock(mutex_);
      drains_ = 0;
      driver_ = [this, text](std::int32_t) -> DiscardTelemetryBatch {
        if (drains_ <= 3) throw std::runtime_error(text);
        return Batch(drains_ == 4 ? 1 : 0);
      };
    }
    ports_.captureWake.Set();
    std::thread capture([&] { DiscardPipeline(ring, ports_).CaptureLoop(); });
    ASSERT_TRUE(WaitUntil([&] { return ring.Count() == 1; }));
    stop_ = true;
    ports_.stopEvent.Set();
    ring.CloseProducer();
    capture.join();
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, std::string("Discard capture failed; retrying: ") + text), 1u);
    EXPECT_EQ(CountOf(log, "Discard capture resumed"), 1u);
  }
}

// The analysis runs at most once a second, measured from the end of one run
// to the start of the next; wakes during the wait join that run.
TEST_F(DiscardPipelineTest, TwoWakesSoonAfterARunGiveOneMoreRunOneSecondAfterItEnded) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  std::vector<std::chrono::steady_clock::time_point> runStarts;
  std::vector<std::chrono::steady_clock::time_point> runEnds;
  std::uint32_t requestedWait = 0;
  bool waitReleased = false;
  ports_.runAnalysis = [&] {
    std::lock_guard lock(mutex_);
    runStarts.push_back(clock.SteadyNow());
    clock.Advance(50ms);  // a run takes its time
    runEnds.push_back(clock.SteadyNow());
    // The first wake after the run arrives as it ends.
    if (runStarts.size() == 1) ports_.analysisWake.Set();
  };
  int published = 0;
  ports_.publishSecurityEvents = [&] {
    std::lock_guard lock(mutex_);
    ++published;
    changed_.notify_all();
  };
  ports_.waitForStop = [&](std::uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto from = clock.SteadyNow();
    requestedWait = timeoutMs;
    changed_.notify_all();
    changed_.wait(lock, [&] { return waitReleased || stop_.load(); });
    // The second wake arrives 100 ms into this wait, which ends `timeoutMs`
    // after it began, whatever the clock did meanwhile.
    const auto end = from + std::chrono::milliseconds(timeoutMs);
    if (clock.SteadyNow() < end) clock.Advance(end - clock.SteadyNow());
    return stop_.load();
  };
  std::thread analysis([&] { DiscardPipeline(ring_, ports_).AnalysisLoop(); });

  ports_.analysisWake.Set();
  ASSERT_TRUE(WaitUntil([&] { return requestedWait != 0; }));
  EXPECT_EQ(requestedWait, 1000u);
  {
    std::lock_guard lock(mutex_);
    clock.Advance(100ms);
    ports_.analysisWake.Set();
    waitReleased = true;
    changed_.notify_all();
  }
  ASSERT_TRUE(WaitUntil([&] { return published == 2; }));
  EXPECT_FALSE(ports_.analysisWake.IsSet());  // the second wake joined the run
  RequestStop();
  {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  analysis.join();
  ASSERT_EQ(runStarts.size(), 2u);
  EXPECT_EQ(runStarts[1] - runEnds[0], 1000ms);
}

TEST_F(DiscardPipelineTest, AFailedAnalysisIsLoggedAndTheNextWakeRunsAgain) {
  int runs = 0;
  ports_.runAnalysis = [&] {
    std::lock_guard lock(mutex_);
    if (++runs == 1) throw std::runtime_error("disk I/O error");
    changed_.notify_all();
  };
  std::thread analysis([&] { DiscardPipeline(ring_, ports_).AnalysisLoop(); });
  ports_.analysisWake.Set();
  ASSERT_TRUE(WaitUntil([&] { return runs == 1; }));
  // The first wake is consumed before the run: this one asks for the next.
  ASSERT_TRUE(WaitUntil([&] { return !ports_.analysisWake.IsSet(); }));
  ports_.analysisWake.Set();
  ASSERT_TRUE(WaitUntil([&] { return runs == 2; }));
  RequestStop();
  analysis.join();
  EXPECT_EQ(CountOf(LogText(), "Discard analysis failed: disk I/O error"), 1u);
}

}  // namespace
}  // namespace quill
