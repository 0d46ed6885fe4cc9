// The three discard workers over the batch ring: "discard-capture" drains
// the driver and attributes each batch, "discard-ingest" stores and
// announces it, "discard-analysis" looks for scans and probes at most once
// a second. What they need of the service comes in through DiscardPorts, so
// that each step can be driven by a test.
//
// Threads: each loop runs on its own worker thread until it returns; the
// ports are called on those threads.
#pragma once

#include <cstdint>
#include <functional>
#include <cstddef>

#include "config/service_config.h"
#include "database/discard_telemetry_batch.h"
#include "host/discard_attribution.h"
#include "host/discard_batch_ring.h"
#include "platform/sync.h"

namespace quill {

struct DiscardPorts {
  std::function<bool()> stopRequested;
  // Waits up to `timeoutMs` for the stop event; whether it is set.
  std::function<bool(std::uint32_t timeoutMs)> waitForStop;
  // Second owners of the runtime's events.
  platform::Event stopEvent{platform::EventReset::Manual};
  platform::Event captureWake{platform::EventReset::Auto};
  platform::Event analysisWake{platform::EventReset::Auto};
  // A copy of the current settings, taken under the settings lock.
  std::function<ServiceConfig()> config;
  // One driver drain of at most `maxRecords`; throws on device or reply
  // failures.
  std::function<DiscardTelemetryBatch(std::int32_t maxRecords)> drainDriver;
  ProcessPathQuery processPath;
  // The ownership history of one filter; empty without the firewall.
  FilterHistoryLookup filterHistory;
  // The filter catalog fills the batch's snapshot ids; empty without it.
  std::function<void(DiscardTelemetryBatch&)> recordFilters;
  std::function<void(const DiscardTelemetryBatch&, std::int32_t retentionHours, std::int32_t chatterRetentionHours,
                     std::int32_t maxRows)>
      storeBatch;
  // A stored batch of `eventCount` records: the discard revision advances
  // and every UI session hears "discards.changed".
  std::function<void(std::size_t eventCount)> publishDiscardsChanged;
  // The inbound local peers of a stored batch to the device store.
  std::function<void(const DiscardTelemetryBatch&)> publishDeviceHints;
  // One database analysis pass with the driver's reply evidence.
  std::function<void()> runAnalysis;
  std::function<void()> publishSecurityEvents;
};

class DiscardPipeline {
 public:
  // Drains per wake; then the capture re-arms its own wake.
  static constexpr int kDrainsPerWake = 8;
  static constexpr std::uint32_t kRetryMs = 1000;
  static constexpr std::uint32_t kAnalysisSpacingMs = 1000;

  // `ring` and `ports` outlive the pipeline.
  DiscardPipeline(DiscardBatchRing& ring, DiscardPorts& ports) : ring_(ring), ports_(ports) {}

  void CaptureLoop();
  void IngestLoop();
  void AnalysisLoop();

  // One capture wake: up to kDrainsPerWake drains into the ring. Throws
  // what the driver drain throws.
  void CaptureDiscards();

 private:
  void CaptureUntilStop();
  void AttributeBatch(DiscardTelemetryBatch& batch);
  void StoreWithRetry(DiscardTelemetryBatch& batch);
  void FollowUp(const DiscardTelemetryBatch& batch);

  DiscardBatchRing& ring_;
  DiscardPorts& ports_;
};

}  // namespace quill
