// One ask intake pass over 512 held requests of applications among 5,000
// known ones, none decided yet, so that each becomes a pending approval.
// The figure is the pass's time per request; the ratio sets the pass
// against its two unavoidable reads alone (the held requests from the
// device and the application list from the database), measured in the same
// run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "common/service_log.h"
#include "database/observed_app.h"
#include "firewall/tests/ask_batch_builder.h"
#include "firewall/tests/identity_snapshot_answer.h"
#include "firewall/tests/scripted_device.h"
#include "host/runtime_firewall_components.h"
#include "host/service_runtime.h"
#include "host/tests/running_runtime.h"
#include "platform/filtering_engine.h"
#include "platform/in_process_service_manager.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "quilldrv/control_interface.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;
namespace t = quill::testing;

const int kApplications = quill::bench::WorldSize(5'000, 100);
const int kHeld = quill::bench::WorldSize(512, 16);

std::u16string AppName(int index) { return u"app" + p::Utf8ToUtf16(std::to_string(index)) + u".exe"; }

std::vector<std::u16string> DevicePaths() {
  std::vector<std::u16string> paths;
  for (int i = 0; i < kApplications; ++i) paths.push_back(u"\\Device\\HarddiskVolume3\\Apps\\" + AppName(i));
  return paths;
}

// Nothing listens: the intake's events go nowhere, and a client is always
// there, so no request is let through for want of one.
class SilentUiPipeServer final : public quill::UiPipeServerComponent {
 public:
  void InstallRequestHandler(quill::ServiceRuntime&) override {}
  void Start(std::chrono::steady_clock::time_point) override {}
  void Stop() override {}
  void BroadcastEvent(std::string_view, std::string_view) override {}
  bool HasClients() override { return true; }
};

// The driver's answers: settings accepted, a node snapshot that numbers
// every application (so the intake finds no unknown identity), the held
// requests the benchmark sets, and verdicts.
class ScriptedDriver {
 public:
  explicit ScriptedDriver(t::ScriptedDevice& device) {
    device.Park(IOCTL_QUILL_WAIT_EVENT);
    t::AnswerDriverStart(device);
    device.On(IOCTL_QUILL_SET_VERDICT, [](const t::ScriptedCall&) { return t::ScriptedAnswer{}; });
    device.On(IOCTL_QUILL_GET_NODE_DATA,
              [this](const t::ScriptedCall& call) { return t::IdentitySnapshotAnswer(call, devicePaths_); });
    device.On(IOCTL_QUILL_GET_ASK_REQUESTS, [this](const t::ScriptedCall& call) {
      std::lock_guard lock(mutex_);
      if (batch_.size() > call.outputLength) {
        return t::ScriptedAnswer{p::STATUS_BUFFER_TOO_SMALL, 4, t::U32Bytes(static_cast<std::uint32_t>(batch_.size()))};
      }
      return t::ScriptedAnswer{p::STATUS_SUCCESS, static_cast<std::uint32_t>(batch_.size()), batch_};
    });
  }

  // Holds one request of each of the first kHeld applications, numbered from `firstId`.
  void HoldFreshRequests(std::uint64_t firstId) {
    std::vector<t::Bytes> records;
    for (int i = 0; i < kHeld; ++i) {
      t::AskRecordSpec spec;
      spec.requestId = firstId + i;
      spec.imagePath = u"\\Device\\HarddiskVolume3\\Apps\\" + AppName(i);
      records.push_back(t::EncodeAskRecord(spec));
    }
    std::lock_guard lock(mutex_);
    batch_ = t::EncodeAskBatch(records);
  }

 private:
  std::vector<std::u16string> devicePaths_ = DevicePaths();
  std::mutex mutex_;
  t::Bytes batch_;  // mutex_
};

// A running service runtime with the firewall slots over an in-process
// engine, the driver scripted, and the applications registered.
struct IntakeWorld {
  p::TestMachine machine;
  t::ScriptedDevice device;
  ScriptedDriver driver{device};
  std::unique_ptr<p::InProcessServiceManager> manager;
  p::FilteringEngine engine;
  quill::FirewallControlComponent* control = nullptr;
  std::unique_ptr<quill::ServiceRuntime> runtime;
  std::future<int> run;
  std::uint64_t nextRequestId = 1;

  IntakeWorld() {
    machine.MakeFolder(u"C:\\Apps");
    manager = t::QuilldrvServiceManager();
    machine.MakeFolder(u"C:\\ProgramData\\Tallowmere\\Quillmarrow");
    machine.WriteFile(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml",
                      "firewallAutoAllowSigned: none\nfirewallAutoAllowWhenClientClosed: false\n");
    quill::RuntimeComponents components;
    quill::AddFirewallComponents(components, engine);
    components.uiPipeServer = std::make_unique<SilentUiPipeServer>();
    control = components.firewallControl.get();
    runtime = std::make_unique<quill::ServiceRuntime>(std::move(components), quill::RuntimeTiming{});
    run = t::StartRuntime(*runtime, std::chrono::seconds(30)).run;
    RegisterApplications();
    // The first pass also fills the known-application cache from the node
    // snapshot; the measured passes find every identity known.
    HoldFreshRequests();
    control->ProcessAppFwRequests(*runtime);
  }

  ~IntakeWorld() {
    runtime->RequestStop();
    run.wait();
  }

  void RegisterApplications() {
    std::vector<quill::ObservedApp> apps(kApplications);
    for (int i = 0; i < kApplications; ++i) {
      apps[i].path = u"C:\\Apps\\" + AppName(i);
      machine.WriteFile(apps[i].path, "MZ");
    }
    runtime->Database().UpsertApps(apps);
  }

  void HoldFreshRequests() {
    driver.HoldFreshRequests(nextRequestId);
    nextRequestId += kHeld;
  }
};

// Ended in main, before the service log.
std::unique_ptr<IntakeWorld> theWorld;

IntakeWorld& World() {
  if (theWorld == nullptr) theWorld = std::make_unique<IntakeWorld>();
  return *theWorld;
}

void SetTimePerRequest(benchmark::State& state) {
  state.counters["seconds_per_operation"] = benchmark::Counter(
      static_cast<double>(kHeld) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IntakePass(benchmark::State& state) {
  IntakeWorld& world = World();
  for (auto _ : state) {
    state.PauseTiming();
    world.HoldFreshRequests();
    state.ResumeTiming();
    world.control->ProcessAppFwRequests(*world.runtime);
  }
  if (world.runtime->Database().CountPendingFirewallApprovals() != kHeld) {
    state.SkipWithError("not every request is pending");
  }
  SetTimePerRequest(state);
}
BENCHMARK(BM_IntakePass)->Unit(benchmark::kMillisecond);

void BM_IntakeReadsAlone(benchmark::State& state) {
  IntakeWorld& world = World();
  world.HoldFreshRequests();
  for (auto _ : state) {
    const std::vector<quill::AppFwRequest> held = world.runtime->Device().GetAppFwRequests();
    const std::vector<quill::AppMetadataRecord> apps = world.runtime->Database().GetAllAppMetadata(kApplications);
    if (held.size() != static_cast<std::size_t>(kHeld) || apps.size() != static_cast<std::size_t>(kApplications)) {
      state.SkipWithError("the reads came back short");
    }
    benchmark::DoNotOptimize(apps.data());
  }
  SetTimePerRequest(state);
}
BENCHMARK(BM_IntakeReadsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv, {{"BM_IntakePass", "BM_IntakeReadsAlone", "seconds_per_operation"}});
  theWorld.reset();
  quill::ServiceLog::Shutdown();
  return result;
}
