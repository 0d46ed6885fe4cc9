#include "host/service_runtime.h"

#include <chrono>

#include "host/fatal_start_error.h"
#include "host/service_log.h"
#include "host/service_paths.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/power.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr char16_t kDataFolderFailure[] =
    u"Quillmarrow could not secure its data folder and did not start.";
constexpr char16_t kLoggingFailure[] =
    u"Quillmarrow could not set up its log file; log entries go to the event log and standard error.";
constexpr char kServiceName[] = "Quillmarrow Service";

}  // namespace

ServiceRuntime::~ServiceRuntime() {
  RequestStop();
  ServiceLog::Shutdown();
}

int ServiceRuntime::Run(OnRunning onRunning) {
  const auto start = platform::ClockSource::Current().SteadyNow();
  if (!SecureDataFolder()) return kDataFolderFailed;
  try {
    StartUp();
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Critical, "Failed to initialize native service", error);
    return kStartupFailed;
  } catch (const std::exception& error) {
    ServiceLog::Critical("Failed to initialize native service with std::exception: {}",
                         error.what());
    return kStartupFailed;
  } catch (...) {
    ServiceLog::Critical("Failed to initialize native service with unknown exception");
    return kStartupFailed;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::ClockSource::Current().SteadyNow() - start);
  ServiceLog::Lifecycle("Service startup completed; elapsedMs={}", elapsed.count());
  if (onRunning) onRunning();

  platform::WaitForEvent(stopEvent_, platform::INFINITE);
  ServiceLog::Info("Cleaning up service resources...");
  ServiceLog::Info("Service cleanup completed");
  ServiceLog::Lifecycle("{} stopped", kServiceName);
  return kStopped;
}

// Logging does not exist yet: failures go to the event log only.
bool ServiceRuntime::SecureDataFolder() {
  try {
    ServicePaths::EnsureSecureDirectories(ServicePaths::GetMakerDirectory(),
                                          ServicePaths::GetDataDirectory());
    return true;
  } catch (const platform::HresultError& error) {
    ReportFatalStartError(kDataFolderFailure, error.message(), error.code());
  } catch (const std::exception& error) {
    ReportFatalStartError(kDataFolderFailure, platform::Utf8ToUtf16(error.what()),
                          platform::E_ACCESSDENIED);
  } catch (...) {
    ReportFatalStartError(kDataFolderFailure, u"The reason was not reported.",
                          platform::E_ACCESSDENIED);
  }
  return false;
}

void ServiceRuntime::StartUp() {
  // A log entry never fails, even without a log file; but the operator must
  // learn that the file is missing.
  try {
    ServiceLog::EnsureInitialized();
  } catch (const platform::HresultError& error) {
    ReportFatalStartError(kLoggingFailure, error.message(), error.code());
  } catch (const std::exception& error) {
    ReportFatalStartError(kLoggingFailure, platform::Utf8ToUtf16(error.what()), platform::E_FAIL);
  }
  ServiceLog::Lifecycle("{} starting", kServiceName);
  ServiceConfig config = ServiceConfig::Load();
  std::lock_guard lock(settingsMutex_);
  config_ = std::move(config);
}

void ServiceRuntime::RequestStop() noexcept {
  if (stopRequested_.exchange(true)) return;
  stopEvent_.Set();
}

void ServiceRuntime::OnPowerEvent(std::uint32_t eventType, const void* /*eventData*/) {
  bool quiesced = false;
  switch (eventType) {
    case platform::PBT_APMSUSPEND:
      quiesced = true;
      break;
    case platform::PBT_APMRESUMESUSPEND:
      quiesced = false;
      break;
    default:
      // FIXME: display-state changes count only on connected-standby
      // machines; the power-capabilities facility that tells comes with the
      // driver link, together with the router monitor and the driver request.
      return;
  }
  std::lock_guard lock(powerMutex_);
  powerQuiesced_.store(quiesced);
}

ServiceConfig ServiceRuntime::CurrentConfig() const {
  std::lock_guard lock(settingsMutex_);
  return config_;
}

}  // namespace quill
