// The stop of the runtime: the stop request, the second half of Run (wait,
// joins with their checkpoints, the statistics flush, the clean-up) and the
// destruction.
#include <chrono>

#include "database/db_text.h"
#include "host/failure_log.h"
#include "common/service_log.h"
#include "host/service_runtime.h"

namespace quill {

void ServiceRuntime::RequestStop() noexcept {
  if (stopRequested_.exchange(true)) return;
  UnregisterNetworkChangeNotifications();
  stopEvent_.Set();
  localDeviceWakeEvent_.Set();
  networkChangeEvent_.Set();
  discardAnalysisWakeEvent_.Set();
  try {
    if (components_.discovery) components_.discovery->WakeDiscoveryQueue();
    discardCaptureWakeEvent_.Set();
    if (components_.discardWorkers) components_.discardWorkers->StopRing();
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to wake a worker for the service stop", OtherFailureText::WithWhat);
  }
  if (deviceOpen_.load()) UnblockDriverRequests();
}

// Only the requests in flight are cancelled, above all the parked wait-event
// request: the device stays open so that the shutdown flush can still read
// the driver's counters. Closing it is the clean-up's last driver step. Only
// when the cancel itself fails is the device closed here, as the one other
// way to unblock the waits.
void ServiceRuntime::UnblockDriverRequests() noexcept {
  try {
    device_.CancelEventWaits();
    return;
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to cancel or close pending driver I/O during stop");
  }
  try {
    device_.Close();
    deviceClosedByStop_.store(true);
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to cancel or close pending driver I/O during stop");
  }
}

void ServiceRuntime::WaitAndStop() {
  platform::WaitForEvent(stopEvent_, platform::INFINITE);
  // At each checkpoint a detached worker ends the stop: what follows could
  // meet the state it still uses.
  const auto stuckAt = [this](const char* skipped) {
    const bool stuck = WorkerStuck();
    if (stuck) ServiceLog::Warn("{}", skipped);
    return stuck;
  };
  constexpr char kSkippedJoins[] = "Skipping remaining worker joins because a worker did not stop";
  for (Worker worker : {Worker::DiscardCapture, Worker::DiscardIngest, Worker::Notification, Worker::NetworkPrefix,
                        Worker::DiscardAnalysis, Worker::TemporaryGrants, Worker::PowerRetry}) {
    JoinWorker(worker);
  }
  if (stuckAt(kSkippedJoins)) return;
  JoinWorker(Worker::Stats);
  if (stuckAt(kSkippedJoins)) return;
  JoinWorker(Worker::LocalDevice);
  JoinWorker(Worker::LocalDiscovery);
  if (stuckAt("Skipping graceful shutdown cleanup because one or more workers did not stop")) return;
  FlushStatsOnShutdown();
  ServiceLog::Info("Cleaning up service resources...");
  Cleanup();
  ServiceLog::Info("Service cleanup completed");
  ServiceLog::Lifecycle("{} stopped", kDisplayName);
}

void ServiceRuntime::JoinWorker(Worker worker) noexcept {
  platform::Thread& thread = workers_[static_cast<std::size_t>(worker)];
  if (!thread.Joinable()) return;
  const char* name = WorkerName(worker);
  ServiceLog::Info("Stopping {} worker...", name);
  if (thread.JoinFor(timing_.workerJoinTimeoutMs)) {
    ServiceLog::Info("{} worker stopped", name);
    return;
  }
  ServiceLog::Warn("{} worker did not stop within timeout; detaching it so service stop can complete", name);
  // The stop goes on without it, but the runtime keeps the thread: its
  // destructor joins it, so a worker that ends late never runs on a freed
  // runtime.
  workerStuck_.store(true);
}

void ServiceRuntime::JoinWithoutLimit(Worker worker) noexcept {
  platform::Thread& thread = workers_[static_cast<std::size_t>(worker)];
  if (thread.Joinable()) thread.JoinFor(platform::INFINITE);
}

void ServiceRuntime::FlushStatsOnShutdown() noexcept {
  if (deviceClosedByStop_.load()) {
    ServiceLog::Info("Skipping shutdown stats flush because driver device was closed to unblock service stop");
    return;
  }
  if (!components_.statistics) {
    ServiceLog::Info("Skipping shutdown stats flush because traffic statistics are not built in");
    return;
  }
  ServiceLog::Info("Flushing pending stats during shutdown...");
  try {
    components_.statistics->FlushStatsOnShutdown(*this);
    ServiceLog::Info("Shutdown stats flush completed");
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to flush pending stats during shutdown");
  }
}

void ServiceRuntime::Cleanup() noexcept {
  // Each component's failure is logged and the next step still runs.
  const auto step = [](const char* text, auto&& action) noexcept {
    try {
      action();
    } catch (...) {
      LogCaughtFailure(LogLevel::Warning, text, OtherFailureText::WithWhat);
    }
  };
  step("Error stopping router monitor", [&] {
    if (components_.routerWatch) components_.routerWatch->Stop();
  });
  step("Error stopping passive discovery listener", [&] {
    if (components_.discovery) components_.discovery->StopPassiveListener();
  });
  UnregisterNetworkChangeNotifications();
  step("Error stopping browser host pipe server", [&] {
    if (components_.browserPipeServer) components_.browserPipeServer->Stop();
  });
  step("Error stopping UI pipe server", [&] {
    if (components_.uiPipeServer) components_.uiPipeServer->Stop();
  });
  step("Error stopping IP metadata resolver", [&] {
    if (components_.ipMetadataResolver) components_.ipMetadataResolver->Stop();
  });
  step("Error stopping application metadata resolver", [&] {
    if (components_.appMetadataResolver) components_.appMetadataResolver->Stop();
  });
  step("Error stopping filter catalog", [&] {
    if (components_.filterCatalog) components_.filterCatalog->Stop();
  });
  if (deviceOpen_.load()) {
    step("Error closing WFP manager", [&] {
      if (components_.wfpManager) components_.wfpManager->Close();
    });
    step("Error retiring runtime filter attribution", [&] {
      if (components_.firewallRules) {
        components_.firewallRules->RetireActiveRuntimeFilterAttributions(database_, UnixTimeNow());
      }
    });
    step("Error closing driver device", [&] {
      device_.Close();
      deviceOpen_.store(false);
    });
  }
  step("Error closing database", [&] { database_.Close(); });
}

ServiceRuntime::~ServiceRuntime() {
  RequestStop();
  JoinWorker(Worker::Notification);
  JoinWithoutLimit(Worker::DiscardCapture);
  try {
    if (components_.discardWorkers) components_.discardWorkers->FinishRing();
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to finish the discard batch ring", OtherFailureText::WithWhat);
  }
  for (Worker worker : {Worker::Notification, Worker::DiscardIngest, Worker::Stats, Worker::LocalDevice,
                        Worker::LocalDiscovery, Worker::NetworkPrefix, Worker::DiscardAnalysis,
                        Worker::TemporaryGrants, Worker::PowerRetry}) {
    JoinWithoutLimit(worker);
  }
  UnregisterNetworkChangeNotifications();
  ServiceLog::Shutdown();
}

}  // namespace quill
