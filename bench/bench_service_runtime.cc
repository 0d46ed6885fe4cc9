// The real quillsvc process under the simulated machine (an in-process
// quillhost server with its service manager and the kernel service
// "quilldrv"): the time from the start request to RUNNING and from the STOP
// control to STOPPED, with an empty database and with one that holds 10,000
// applications. Each figure is printed in milliseconds next to the wait hint
// the service reports for that phase (3000 ms START_PENDING, 30000 ms
// STOP_PENDING), as the ratio figure / hint: below 1 means the phase ends
// within its hint.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.h"
#include "database/app_db.h"
#include "common/service_log.h"
#include "common/service_paths.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_wfp.h"
#include "platform/service_manager_model.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "quillhost/host_server.h"
#include "quillhost/process_launcher.h"

namespace {

namespace platform = quill::platform;
using Clock = std::chrono::steady_clock;

constexpr double kStartHintMs = 3000;
constexpr double kStopHintMs = 30000;

// The service's data folder with `apps` applications in its database.
void SeedDatabase(int apps) {
  using quill::ServicePaths;
  ServicePaths::EnsureSecureDirectories(ServicePaths::GetMakerDirectory(), ServicePaths::GetDataDirectory());
  quill::AppDb db(ServicePaths::GetDataDirectory());
  db.Open();
  std::vector<quill::ObservedApp> batch;
  for (int i = 0; i < apps; ++i) {
    const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
    batch.push_back({static_cast<std::uint32_t>(i), 0, 0, u"",
                     u"C:\\Program Files\\Vendor " + n + u"\\App" + n + u".exe", u"S-1-5-21-100-200-300-1001"});
    if (batch.size() == 500) {
      db.UpsertApps(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) db.UpsertApps(batch);
  db.Close();
  quill::ServiceLog::Shutdown();
}

// A throw-away machine whose service manager runs quillsvc and quilldrv.
class Machine {
 public:
  Machine()
      : launcher_({"QUILL_HOST_SOCKET=" + socketPath_, "QUILL_ROOT=" + files_.RootHostPath(),
                   "QUILL_EVENT_LOG=" + files_.RootHostPath() + "/eventlog.jsonl", "ProgramData=C:\\ProgramData"},
                  [this](std::uint32_t processId, std::int32_t exitCode) { model_->ProcessEnded(processId, exitCode); }) {
    model_.emplace(std::vector<platform::ServiceDefinition>{
                       {u"quillsvc", platform::SERVICE_WIN32_OWN_PROCESS, platform::SERVICE_DEMAND_START, QUILLSVC_PATH},
                       {u"quilldrv", platform::SERVICE_KERNEL_DRIVER, platform::SERVICE_DEMAND_START, QUILLDRV_IMAGE}},
                   launcher_, platform::ServiceManagerModel::Options{});
    server_.emplace(*model_, socketPath_, "", &launcher_.Drivers(), &engine_);
    server_->Start();
  }
  ~Machine() {
    server_.reset();
    launcher_.KillAll();
    // The driver goes once the service that holds it open has ended.
    launcher_.WaitForAllExited(std::chrono::seconds(10));
    launcher_.Drivers().UnloadAll();
  }

  // Milliseconds until quillsvc is in `state`; negative when it never gets there.
  double WaitFor(std::uint32_t state, Clock::time_point since) {
    const auto deadline = since + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      const auto record = model_->Record(u"quillsvc");
      if (record && record->current.status.currentState == state) {
        return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
      }
      if (record && state == platform::SERVICE_RUNNING &&
          record->current.status.currentState == platform::SERVICE_STOPPED && record->reports.size() > 1) {
        return -1;  // the start-up failed
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }

  platform::ServiceManagerModel& Model() { return *model_; }

 private:
  // Kill what runs on: the machine's folder goes when this is destroyed.
  platform::TestMachine files_;
  // The machine's filtering engine, which quilldrv registers with.
  platform::FilteringEngine engine_{std::filesystem::path(files_.RootHostPath()) / "bfe"};
  platform::kernel::ScopedFilteringEngine kernelEngine_{engine_};
  const std::string socketPath_ = files_.RootHostPath() + "/host.sock";
  // The launcher's reaper reports ended children to the model until the
  // launcher is destroyed, so the model outlives it; it is made once the
  // launcher it starts services with exists.
  std::optional<platform::ServiceManagerModel> model_;
  quill::host::ProcessLauncher launcher_;
  std::optional<quill::host::HostServer> server_;
};

void BM_ServiceStartAndStop(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Machine machine;
    SeedDatabase(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    const auto started = Clock::now();
    if (machine.Model().Start(u"quillsvc") != platform::ERROR_SUCCESS) {
      state.SkipWithError("quillsvc did not start");
      return;
    }
    const double startMs = machine.WaitFor(platform::SERVICE_RUNNING, started);
    if (startMs < 0) {
      state.SkipWithError("quillsvc did not reach RUNNING");
      return;
    }
    const auto stopping = Clock::now();
    platform::ServiceStatus status;
    machine.Model().Control(u"quillsvc", platform::SERVICE_CONTROL_STOP, status);
    const double stopMs = machine.WaitFor(platform::SERVICE_STOPPED, stopping);
    if (stopMs < 0) {
      state.SkipWithError("quillsvc did not reach STOPPED");
      return;
    }
    state.counters["startup_ms"] = startMs;
    state.counters["stop_ms"] = stopMs;
  }
}
BENCHMARK(BM_ServiceStartAndStop)->Arg(0)->Arg(10'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintAgainstHint(const quill::bench::ThroughputRecorder& recorder, const std::string& run, const char* what,
                      const std::string& counter, double hintMs) {
  const double ms = recorder.Rate(run, counter);
  if (ms < 0) {
    std::printf("%s %s: missing\n", run.c_str(), what);
    return;
  }
  std::printf("%s %s: %.1f ms, wait hint %.0f ms, ratio %.4f\n", run.c_str(), what, ms, hintMs, ms / hintMs);
}

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunAndPrint(argc, argv, [](const quill::bench::ThroughputRecorder& recorder) {
    for (const char* run : {"BM_ServiceStartAndStop/0/iterations:3/real_time",
                            "BM_ServiceStartAndStop/10000/iterations:3/real_time"}) {
      PrintAgainstHint(recorder, run, "start to RUNNING", "startup_ms", kStartHintMs);
      PrintAgainstHint(recorder, run, "STOP to STOPPED", "stop_ms", kStopHintMs);
    }
  });
}
