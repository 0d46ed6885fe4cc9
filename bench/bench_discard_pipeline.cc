// The discard road from the driver's drain to stored rows: 200,000 records
// (64 rule filters, 32 processes) drained in batches of 1024, attributed
// to their processes and filters, queued in the batch ring and stored by
// the ingest worker, against AppDb::InsertDiscardTelemetry of the same
// attributed batches alone, in the same run. The figure is records per
// second of the road over those of the inserts: what capture, attribution
// and the hand-over between the two workers cost on top of storing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "baseline_ratio.h"
#include "common/service_log.h"
#include "config/service_config.h"
#include "database/app_db.h"
#include "host/discard_attribution.h"
#include "host/discard_batch_ring.h"
#include "host/discard_pipeline.h"
#include "platform/clock.h"
#include "platform/test_machine.h"
#include "world_size.h"

namespace {

const int kRecords = quill::bench::WorldSize(200'000, 5'000);
constexpr int kBatch = 1024;
constexpr int kFilters = 64;
constexpr int kProcesses = 32;
constexpr std::int32_t kRetentionHours = 48;
constexpr std::int32_t kMaxRows = 250'000;

std::vector<QUILL_DISCARD_RECORD> MakeRecords() {
  const std::int64_t start = quill::platform::ClockSource::Current().SystemTimeAsFileTime() - 3600LL * 10'000'000;
  std::vector<QUILL_DISCARD_RECORD> records(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    QUILL_DISCARD_RECORD& r = records[i];
    r.eventTime = static_cast<std::uint64_t>(start + i * 1'000LL);
    r.filterId = 1 + static_cast<std::uint64_t>(i % kFilters);
    r.layerId = i % 2 == 0 ? 13 : 49;
    r.direction = i % 2;
    r.ipVersion = 4;
    r.protocol = i % 3 == 0 ? 17 : 6;
    r.localPort = 1024 + i % 5000;
    r.remotePort = 49152 + i % 16000;
    const std::uint8_t local[] = {192, 168, 1, 5};
    const std::uint8_t remote[] = {10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                   static_cast<std::uint8_t>(i)};
    std::memcpy(r.localAddress, local, 4);
    std::memcpy(r.remoteAddress, remote, 4);
    r.interfaceIndex = 7;
    r.compartmentId = 1;
    r.discardModule = 1;
    r.discardReason = 4;
    r.processId = 1000 + static_cast<std::uint32_t>(i % kProcesses);
    r.flags = 4;
    r.coalescedCount = 1;
    r.sampleWeight = 1;
  }
  return records;
}

const std::vector<QUILL_DISCARD_RECORD>& Records() {
  static const std::vector<QUILL_DISCARD_RECORD> records = MakeRecords();
  return records;
}

std::u16string ProcessPath(std::uint32_t processId) {
  const std::string path = "C:\\Apps\\program" + std::to_string(processId) + ".exe";
  return std::u16string(path.begin(), path.end());
}

// Every rule filter belongs to one of 16 applications since an hour before
// the records.
std::vector<quill::RuntimeFilterAttribution> FilterHistory(std::uint64_t filterId) {
  quill::RuntimeFilterAttribution entry;
  entry.filterId = filterId;
  entry.appId = static_cast<std::int64_t>(filterId % 16) + 1;
  entry.appIdentityId = entry.appId;
  entry.appPath = ProcessPath(1000 + static_cast<std::uint32_t>(filterId % 16));
  entry.decision = 2;
  entry.installedTime = quill::DiscardEventUnixSeconds(Records().front().eventTime) - 3600;
  return {entry};
}

quill::ServiceConfig Config() {
  quill::ServiceConfig config;
  config.discardTelemetryEnabled = true;
  config.discardEventBatchMaxCount = kBatch;
  config.discardEventRetentionHours = kRetentionHours;
  config.discardChatterRetentionHours = -1;
  config.discardEventMaxRows = kMaxRows;
  return config;
}

quill::platform::TestMachine& Machine() {
  static quill::platform::TestMachine machine;
  return machine;
}

void CountRecords(benchmark::State& state) {
  state.counters["records_per_second"] =
      benchmark::Counter(static_cast<double>(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

// The driver's side: the records in drains of at most the asked count.
class ScriptedDrains {
 public:
  quill::DiscardTelemetryBatch Drain(std::int32_t maxRecords) {
    const std::vector<QUILL_DISCARD_RECORD>& records = Records();
    const std::size_t last = std::min(records.size(), next_ + static_cast<std::size_t>(maxRecords));
    quill::DiscardTelemetryBatch batch;
    batch.records.assign(records.begin() + static_cast<std::ptrdiff_t>(next_),
                         records.begin() + static_cast<std::ptrdiff_t>(last));
    batch.receivedEventCount = last;
    batch.eventsRemaining = records.size() - last;
    next_ = last;
    return batch;
  }

 private:
  std::size_t next_ = 0;
};

void BM_DiscardRoad(benchmark::State& state) {
  Records();
  Machine();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quill::AppDb db{u"C:\\road" + std::u16string(1, static_cast<char16_t>(u'a' + round++))};
    db.Open();
    ScriptedDrains drains;
    std::mutex mutex;
    std::condition_variable allStored;
    std::size_t stored = 0;
    std::atomic<bool> stop{false};
    quill::DiscardBatchRing ring;
    quill::DiscardPorts ports;
    ports.stopRequested = [&] { return stop.load(); };
    ports.waitForStop = [&](std::uint32_t timeoutMs) {
      return quill::platform::WaitForEvent(ports.stopEvent, timeoutMs) == quill::platform::WAIT_OBJECT_0;
    };
    ports.config = Config;
    ports.drainDriver = [&](std::int32_t maxRecords) { return drains.Drain(maxRecords); };
    ports.processPath = ProcessPath;
    ports.filterHistory = FilterHistory;
    ports.storeBatch = [&](const quill::DiscardTelemetryBatch& batch, std::int32_t retention, std::int32_t chatter,
                           std::int32_t maxRows) {
      db.InsertDiscardTelemetry(batch, retention, chatter, maxRows);
      std::lock_guard lock(mutex);
      stored += batch.records.size();
      if (stored == Records().size()) allStored.notify_all();
    };
    ports.publishDiscardsChanged = [](std::size_t) {};
    quill::DiscardPipeline pipeline(ring, ports);
    state.ResumeTiming();

    std::thread ingest([&] { pipeline.IngestLoop(); });
    std::thread capture([&] { pipeline.CaptureLoop(); });
    ports.captureWake.Set();
    {
      std::unique_lock lock(mutex);
      allStored.wait(lock, [&] { return stored == Records().size(); });
    }
    stop = true;
    ports.stopEvent.Set();
    ports.captureWake.Set();
    ring.CloseProducer();
    capture.join();
    ingest.join();
  }
  CountRecords(state);
}

// The batches the road stores, attributed as the capture attributes them.
std::vector<quill::DiscardTelemetryBatch> AttributedBatches() {
  std::vector<quill::DiscardTelemetryBatch> batches;
  ScriptedDrains drains;
  for (std::size_t done = 0; done < Records().size(); done += kBatch) {
    quill::DiscardTelemetryBatch batch = drains.Drain(kBatch);
    quill::ProcessPathCache cache;
    batch.processPaths.reserve(batch.records.size());
    for (const QUILL_DISCARD_RECORD& record : batch.records) {
      batch.processPaths.push_back(quill::ResolveDiscardProcessPath(cache, record.processId, ProcessPath));
    }
    quill::AttributeDiscardBatch(batch, FilterHistory);
    batches.push_back(std::move(batch));
  }
  return batches;
}

void BM_InsertDiscardBatchesAlone(benchmark::State& state) {
  Machine();
  const std::vector<quill::DiscardTelemetryBatch> batches = AttributedBatches();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quill::AppDb db{u"C:\\alone" + std::u16string(1, static_cast<char16_t>(u'a' + round++))};
    db.Open();
    state.ResumeTiming();
    for (const quill::DiscardTelemetryBatch& batch : batches) {
      db.InsertDiscardTelemetry(batch, kRetentionHours, -1, kMaxRows);
    }
  }
  CountRecords(state);
}

BENCHMARK(BM_InsertDiscardBatchesAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiscardRoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv,
      {{"BM_DiscardRoad/iterations:1/real_time", "BM_InsertDiscardBatchesAlone/iterations:1/real_time",
        "records_per_second"}});
  quill::ServiceLog::Shutdown();
  return result;
}
