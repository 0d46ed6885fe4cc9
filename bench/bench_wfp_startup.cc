// WfpManager::Open, the start-up transaction, with 200 and with 2,000
// stored rules (each a distinct existing program, allowed inbound and
// blocked outbound) against an in-process filtering engine. The figure is
// the growth of the time per rule from 200 to 2,000 rules: close to 1 when
// the start-up grows linearly, about 10 when each rule enumerates its layer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "config/firewall_rule.h"
#include "firewall/wfp_manager.h"
#include "platform/filtering_engine.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "world_size.h"

namespace {

const int kMostRules = quill::bench::WorldSize(2'000, 400);

// The programs and their rules, made once for every run.
struct StoredRules {
  quill::platform::TestMachine machine;
  std::vector<quill::FirewallRule> rules;

  StoredRules() {
    machine.MakeFolder(u"C:\\Apps");
    for (int i = 0; i < kMostRules; ++i) {
      quill::FirewallRule rule;
      rule.appId = i + 1;
      rule.appIdentityId = i + 1;
      rule.appPath = u"C:\\Apps\\app" + quill::platform::Utf8ToUtf16(std::to_string(i)) + u".exe";
      rule.fwActionIn = quill::kFwActionAllow;
      rule.fwActionOut = quill::kFwActionDeny;
      machine.WriteFile(rule.appPath, "MZ");
      rules.push_back(std::move(rule));
    }
  }
};

StoredRules& Stored() {
  static StoredRules stored;
  return stored;
}

void BM_OpenStartup(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<quill::FirewallRule> rules(Stored().rules.begin(), Stored().rules.begin() + count);
  for (auto _ : state) {
    state.PauseTiming();
    {
      quill::platform::FilteringEngine engine;
      quill::WfpManager manager(engine);
      state.ResumeTiming();
      manager.Open(rules, true, false);
      state.PauseTiming();
    }  // the engine drops the session's filters outside the measurement
    state.ResumeTiming();
  }
  const double measuredRules = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["rules_per_second"] = benchmark::Counter(measuredRules, benchmark::Counter::kIsRate);
  state.counters["seconds_per_rule"] =
      benchmark::Counter(measuredRules, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenStartup)->Arg(200)->Arg(kMostRules)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv,
      {{"BM_OpenStartup/2000", "BM_OpenStartup/200", "seconds_per_rule", "close to 1 (linear), not ~10"},
       {"BM_OpenStartup/2000", "BM_OpenStartup/200", "rules_per_second", "close to 1"}});
}
