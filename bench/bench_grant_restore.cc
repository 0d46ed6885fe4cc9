// The end of 1,000 temporary grants in one worker pass: each identity's
// permits of the grant give way to its stored policy (block outbound), with
// the attribution records stored in the database. Against the baseline of
// one bare filter add and delete in an engine holding as many filters. The figure is
// the time per restored grant over the time of one add and delete (goal:
// within 3x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "common/service_log.h"
#include "host/runtime_filter_install.h"
#include "host/temporary_grants.h"
#include "platform/filtering_engine.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "platform/wfp_app_id.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;
using namespace std::chrono_literals;

const int kGrants = quill::bench::WorldSize(1'000, 20);
constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";

// A machine with the identities, each with a stored block-outbound policy.
struct GrantedMachine {
  p::TestMachine machine;
  quill::AppDb database{kDataFolder};
  std::vector<std::int64_t> identities;

  GrantedMachine() {
    machine.MakeFolder(u"C:\\Apps");
    database.Open();
    std::vector<quill::ObservedApp> apps(kGrants);
    for (int i = 0; i < kGrants; ++i) {
      apps[i].path = u"C:\\Apps\\app" + p::Utf8ToUtf16(std::to_string(i)) + u".exe";
      machine.WriteFile(apps[i].path, "MZ");
    }
    database.UpsertApps(apps);
    for (const quill::ObservedApp& app : apps) {
      database.SetAppIdentityFirewallPolicy(app.appIdentityId, quill::kFwActionNone, quill::kFwActionDeny);
      identities.push_back(app.appIdentityId);
    }
  }
};

GrantedMachine& Machine() {
  static GrantedMachine machine;
  return machine;
}

void BM_RestoreEndedGrants(benchmark::State& state) {
  GrantedMachine& granted = Machine();
  p::ManualClock clock;
  p::ScopedClockOverride clockOverride(clock);
  p::Event wake(p::EventReset::Auto);
  for (auto _ : state) {
    state.PauseTiming();
    p::FilteringEngine engine;
    quill::RuntimeFirewall firewall(engine, [] { return std::vector<quill::RunningProcess>{}; });
    firewall.manager.Open({}, true, false);
    {
      std::lock_guard lock(firewall.stateLock);
      for (std::int64_t identity : granted.identities) {
        quill::GrantTemporaryAllow(firewall, wake, identity, "5m");
        quill::InstallRuntimeFilter(firewall, granted.database, granted.database.GetAppIdentityMembers(identity),
                                    quill::kFwActionAllow, quill::kFwActionAllow, "temporaryGrant");
      }
    }
    clock.Advance(5min);
    state.ResumeTiming();
    if (!quill::ExpireTemporaryGrants(firewall, granted.database)) state.SkipWithError("no grant ended");
    state.PauseTiming();
    if (!firewall.restoreRetryIdentities.empty()) state.SkipWithError("a restore failed");
    firewall.manager.Close();
    state.ResumeTiming();
  }
  state.counters["seconds_per_operation"] = benchmark::Counter(
      static_cast<double>(kGrants) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RestoreEndedGrants)->Unit(benchmark::kMillisecond)->Iterations(3);

p::WfpFilter BlockFilter(int program) {
  p::WfpFilter filter;
  filter.displayData = {u"Quillmarrow block path", u"Quillmarrow runtime app firewall rule"};
  filter.layerKey = p::FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  filter.weight = p::WfpValue::Uint8(10);
  const std::u16string path = u"\\device\\harddiskvolume3\\apps\\app" + p::Utf8ToUtf16(std::to_string(program)) + u".exe";
  filter.conditions.push_back({p::FWPM_CONDITION_ALE_APP_ID, p::FwpMatchType::Equal,
                               p::WfpValue::Blob(p::AppIdFromDevicePath(path))});
  filter.action = {p::FWP_ACTION_BLOCK, {}};
  return filter;
}

// One rule filter added and deleted again, each its own transaction, in an
// engine that holds as many filters as the grants left (four each).
void BM_BareFilterAddAndDelete(benchmark::State& state) {
  p::FilteringEngine engine;
  p::WfpSessionOptions options;
  options.flags = p::FWPM_SESSION_FLAG_DYNAMIC;
  p::WfpHandle session = 0;
  engine.OpenSession(options, session);
  engine.BeginTransaction(session);
  for (int i = 0; i < 4 * kGrants; ++i) engine.AddFilter(session, BlockFilter(i), nullptr);
  engine.CommitTransaction(session);
  const p::WfpFilter filter = BlockFilter(-1);
  for (auto _ : state) {
    std::uint64_t id = 0;
    if (engine.AddFilter(session, filter, &id) != p::S_OK || engine.DeleteFilterById(session, id) != p::S_OK) {
      state.SkipWithError("the engine refused");
    }
  }
  engine.CloseSession(session);
  state.counters["seconds_per_operation"] = benchmark::Counter(
      static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareFilterAddAndDelete);

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv,
      {{"BM_RestoreEndedGrants/iterations:3", "BM_BareFilterAddAndDelete", "seconds_per_operation", "<= 3"}});
  quill::ServiceLog::Shutdown();
  return result;
}
