#include "host/discard_pipeline.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/service_log.h"
#include "host/failure_log.h"
#include "platform/clock.h"
#include "platform/status.h"

namespace quill {

void DiscardPipeline::CaptureLoop() {
  // The ring closes however the loop ends, so that the ingest side drains
  // what is queued and ends.
  struct CloseRing {
    DiscardBatchRing& ring;
    ~CloseRing() { ring.CloseBoth(); }
  } close{ring_};
  CaptureUntilStop();
}

void DiscardPipeline::CaptureUntilStop() {
  bool retrying = false;
  while (!ports_.stopRequested()) {
    const platform::Event* events[] = {&ports_.stopEvent, &ports_.captureWake};
    if (platform::WaitForEvents(events, platform::WaitFor::Any, platform::INFINITE) != platform::WAIT_OBJECT_0 + 1) {
      return;
    }
    try {
      CaptureDiscards();
      if (retrying) ServiceLog::Info("Discard capture resumed");
      retrying = false;
      continue;
    } catch (...) {
      if (ports_.stopRequested()) return;
      // A persistent failure logs once and retries every second.
      if (!retrying) LogCaughtFailure(LogLevel::Error, "Discard capture failed; retrying", OtherFailureText::WithWhat);
    }
    retrying = true;
    if (ports_.waitForStop(kRetryMs)) return;
    ports_.captureWake.Set();
  }
}

void DiscardPipeline::CaptureDiscards() {
  const ServiceConfig config = ports_.config();
  if (!config.discardTelemetryEnabled) return;
  const std::int32_t batchMax = config.discardEventBatchMaxCount;
  for (int drain = 0; drain < kDrainsPerWake; ++drain) {
    if (ports_.stopRequested()) return;
    if (!ring_.WaitForRoom(static_cast<std::size_t>(std::max(batchMax, 0)))) return;
    DiscardTelemetryBatch batch = ports_.drainDriver(batchMax);
    if (batch.records.empty() && batch.droppedEventCount == 0 && batch.coalescedEventCount == 0) return;
    const bool more = batch.eventsRemaining > 0;
    AttributeBatch(batch);
    ring_.Push(std::move(batch));
    if (!more) return;
  }
  // The rest waits in the driver until the other work of this cycle ran.
  if (!ports_.stopRequested()) ports_.captureWake.Set();
}

void DiscardPipeline::AttributeBatch(DiscardTelemetryBatch& batch) {
  try {
    ProcessPathCache paths;
    batch.processPaths.resize(batch.records.size());
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
      batch.processPaths[i] = ResolveDiscardProcessPath(paths, batch.records[i].processId, ports_.processPath);
    }
    if (ports_.filterHistory) {
      AttributeDiscardBatch(batch, ports_.filterHistory);
    } else {
      batch.appIdentityIds.assign(batch.records.size(), 0);
      batch.filterPurposes.assign(batch.records.size(), 0);
    }
    if (ports_.recordFilters) ports_.recordFilters(batch);
  } catch (...) {
    // Queued with what was filled: the records matter more than their owners.
    ServiceLog::Warn("Discard attribution unavailable for part of the captured batch");
  }
}

void DiscardPipeline::IngestLoop() {
  while (std::optional<DiscardTelemetryBatch> batch = ring_.Take()) {
    StoreWithRetry(*batch);
  }
}

void DiscardPipeline::StoreWithRetry(DiscardTelemetryBatch& batch) {
  bool logged = false;
  for (;;) {
    try {
      const ServiceConfig config = ports_.config();
      ports_.storeBatch(batch, config.discardEventRetentionHours, config.discardChatterRetentionHours,
                        config.discardEventMaxRows);
      break;
    } catch (...) {
      if (!logged) ServiceLog::Error("Discard persistence failed; retaining batch for retry");
      logged = true;
    }
    if (ports_.stopRequested()) {
      ServiceLog::Error("Discard persistence unavailable during shutdown; unsaved records={} driverLoss={}",
                        batch.records.size(), batch.droppedEventCount);
      return;
    }
    ports_.waitForStop(kRetryMs);
  }
  FollowUp(batch);
}

void DiscardPipeline::FollowUp(const DiscardTelemetryBatch& batch) {
  try {
    ports_.publishDiscardsChanged(batch.records.size());
    if (!batch.records.empty()) ports_.analysisWake.Set();
    if (ports_.publishDeviceHints) ports_.publishDeviceHints(batch);
  } catch (...) {
    ServiceLog::Warn("Discard follow-up processing failed after persistence");
  }
}

void DiscardPipeline::AnalysisLoop() {
  std::optional<std::chrono::steady_clock::time_point> lastRun;
  while (!ports_.stopRequested()) {
    const platform::Event* events[] = {&ports_.stopEvent, &ports_.analysisWake};
    const std::uint32_t woken = platform::WaitForEvents(events, platform::WaitFor::Any, platform::INFINITE);
    if (woken == platform::WAIT_OBJECT_0 || ports_.stopRequested()) return;
    if (woken != platform::WAIT_OBJECT_0 + 1) {
      ServiceLog::Warn("Discard analysis wait failed; result={} error={}", woken, platform::ERROR_INVALID_HANDLE);
      return;
    }
    if (lastRun) {
      const auto since = platform::ClockSource::Current().SteadyNow() - *lastRun;
      const auto spacing = std::chrono::milliseconds(kAnalysisSpacingMs);
      if (since < spacing) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(spacing - since).count();
        if (ports_.waitForStop(static_cast<std::uint32_t>(std::max<std::int64_t>(rest, 1)))) return;
      }
    }
    // Wakes that came during the throttle join this run.
    ports_.analysisWake.Reset();
    try {
      ports_.runAnalysis();
      ports_.publishSecurityEvents();
      lastRun = platform::ClockSource::Current().SteadyNow();
    } catch (...) {
      LogCaughtFailure(LogLevel::Error, "Discard analysis failed", OtherFailureText::WithWhat);
    }
  }
}

}  // namespace quill
