// The discovery worker: runs the queued requests one at a time through the
// active discovery, records wide sweeps as runs and finishes compose runs.
// A request that fails is logged, its run row marked "failed" and the
// compose key released, and the worker goes on after a second: one error
// must not leave compose busy or runs "running" for the rest of the run.
#include <algorithm>
#include <numeric>

#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/failure_log.h"
#include "host/local_device_inventory.h"

namespace quill {
namespace {

std::int64_t UnixNow() { return SystemClockToUnixSeconds(SystemClockNow()); }

const char* ModeName(const LocalDiscoveryRequest& request) {
  return request.mode == LocalDiscoveryMode::TryHard ? "tryHard" : "balanced";
}

LocalDiscoveryRun MakeRun(const LocalDiscoveryRequest& request, std::int64_t now) {
  LocalDiscoveryRun run;
  run.mode = "tryHard";
  run.reason = request.reason;
  run.status = "running";
  run.queuedTime = now;
  run.startedTime = now;
  run.startAddress = request.startAddress;
  run.endAddress = request.endAddress;
  run.maxHosts = request.options.maxHosts;
  run.probeTimeoutMs = request.options.probeTimeoutMs;
  run.overallTimeoutSeconds = request.options.overallTimeoutSeconds;
  run.seedCount = static_cast<std::int32_t>(request.seeds.size());
  if (request.options.hasRange) {
    run.candidateHostCount = static_cast<std::int32_t>(
        std::int64_t{request.options.endAddress} - std::int64_t{request.options.startAddress} + 1);
  }
  return run;
}

std::string CaughtText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unexpected exception";
  }
}

}  // namespace

void LocalDeviceInventory::LocalDiscoveryLoop() {
  while (!Stopping()) {
    std::optional<LocalDiscoveryRequest> request = queue_.WaitNext([this] { return Stopping(); });
    if (!request) return;
    std::optional<LocalDiscoveryRun> run;
    try {
      RunDiscoveryRequest(*request, run);
    } catch (...) {
      const std::string text = CaughtText();
      LogCaughtFailure(LogLevel::Warning, "Background local-device discovery failed", OtherFailureText::WithWhat);
      if (request->compose) queue_.ReleaseCompose();
      if (run && run->id > 0) {
        run->status = "failed";
        run->errorMessage = text;
        run->completedTime = UnixNow();
        try {
          ports_.database->CompleteLocalDiscoveryRun(*run);
          PublishLocalDevicesChanged("discoveryRun", run->id);
        } catch (...) {
          LogCaughtFailure(LogLevel::Warning, "Could not record the failed local-device discovery run",
                           OtherFailureText::WithWhat);
        }
      }
      if (WaitForStop(kFailureRetryMs)) return;
    }
  }
}

void LocalDeviceInventory::RunDiscoveryRequest(LocalDiscoveryRequest& request, std::optional<LocalDiscoveryRun>& run) {
  const auto now = SystemTimePointNow();
  const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const bool tryHard = request.mode == LocalDiscoveryMode::TryHard;
  if (tryHard) {
    run = MakeRun(request, nowSeconds);
    run->id = ports_.database->InsertLocalDiscoveryRun(*run);
  }
  const DiscoveryCancel cancel = [this] { return Stopping(); };
  std::vector<LocalDeviceDetection> composed;
  std::vector<LocalDeviceDetection> detections =
      tryHard ? active_.TryHard(request.seeds, now, request.options, cancel)
              : active_.Enrich(request.seeds, now, request.active, cancel, request.compose ? &composed : nullptr);
  if (Stopping()) {
    if (run) {
      run->status = "cancelled";
      run->completedTime = UnixNow();
      ports_.database->CompleteLocalDiscoveryRun(*run);
    }
    return;
  }
  if (run) {
    for (LocalDeviceDetection& detection : detections) detection.runId = run->id;
    run->status = "completed";
    run->completedTime = UnixNow();
    run->detectionCount = static_cast<std::int32_t>(detections.size());
    run->serviceCount = std::accumulate(detections.begin(), detections.end(), 0,
                                        [](int sum, const LocalDeviceDetection& d) { return sum + static_cast<int>(d.services.size()); });
    run->metadataCount = std::accumulate(detections.begin(), detections.end(), 0,
                                         [](int sum, const LocalDeviceDetection& d) { return sum + static_cast<int>(d.metadata.size()); });
    if (run->candidateHostCount == 0) {
      run->candidateHostCount = std::min(std::max(run->seedCount, run->detectionCount), run->maxHosts);
    }
  }
  bool stored = false;
  if (detections.empty()) {
    ServiceLog::Debug("Background local-device discovery completed with no detections; mode={} reason={}",
                      ModeName(request), request.reason);
  } else {
    {
      std::lock_guard lock(evidenceMutex_);
      EnrichWithNeighborMacs(detections);
    }
    const std::size_t count = detections.size();
    stored = StoreLocalDeviceDetections(std::move(detections));
    if (stored) {
      ports_.publishSecurityEvents();
      ServiceLog::Info("Synchronized background local-device discovery; mode={} detections={} reason={}",
                       ModeName(request), count, request.reason);
    }
  }
  if (run) ports_.database->CompleteLocalDiscoveryRun(*run);
  if (request.compose) FinishCompose(request, composed, nowSeconds);
  if (run) {
    PublishLocalDevicesChanged("discoveryRun", run->id);
  } else if (stored && !request.compose) {
    PublishLocalDevicesChanged("passiveSync", 0);
  }
}

void LocalDeviceInventory::FinishCompose(const LocalDiscoveryRequest& request,
                                         const std::vector<LocalDeviceDetection>& composed, std::int64_t now) {
  const LocalDevicePruneStats pruned = PruneLocalDevices();
  if (!composed.empty()) ports_.database->MarkDevicesComposed(composed, now, request.composeDeviceIds);
  ports_.database->TrimLocalDeviceDetections(static_cast<std::int64_t>(kKeptDetectionRows));
  queue_.ReleaseCompose();
  PublishLocalDevicesChanged("composed", 0);
  if (pruned.securityEventsMoved > 0) ports_.publishSecurityEvents();
  ServiceLog::Info(
      "Composed descriptive data for {} local device(s) across {} endpoint(s); reconciled {} exact alias(es) and "
      "pruned {} obsolete device row(s)",
      request.composeDeviceIds.size(), composed.size(), pruned.merged, pruned.deleted);
}

}  // namespace quill
