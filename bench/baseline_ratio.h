// Runs a benchmark program's registered benchmarks and then prints each
// figure as a ratio of its bytes/s against a baseline benchmark of the same
// run, so the result does not depend on the machine's speed.
//
//   int main(int argc, char** argv) {
//     return quill::bench::RunWithRatios(argc, argv, {{"BM_Reader", "BM_Memchr"}});
//   }
//
// Benchmarks are named by their registered name (with arguments, e.g.
// "BM_Reader/1024"); each must call state.SetBytesProcessed. Repetitions are
// averaged. A pair whose runs were filtered out is reported as missing.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quill::bench {

struct RatioPair {
  std::string measured;
  std::string baseline;
};

// Passes the runs on to the display reporter that the command line chose
// (--benchmark_format, --benchmark_color) and keeps their bytes/s.
class ThroughputRecorder : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (run.run_type != Run::RT_Iteration || run.error_occurred || rate == run.counters.end()) continue;
      Mean& mean = rates_[run.run_name.str()];
      mean.sum += rate->second.value;
      ++mean.count;
    }
    display_->ReportRuns(runs);
  }

  void Finalize() override { display_->Finalize(); }

  // Mean bytes/s of the named benchmark, or a negative value when it did not run.
  double BytesPerSecond(const std::string& name) const {
    const auto found = rates_.find(name);
    return found == rates_.end() ? -1 : found->second.sum / found->second.count;
  }

 private:
  struct Mean {
    double sum = 0;
    int count = 0;
  };
  // Owned by the library, which hands out the same one on every call.
  benchmark::BenchmarkReporter* display_ = benchmark::CreateDefaultDisplayReporter();
  std::map<std::string, Mean> rates_;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ThroughputRecorder recorder;  // after Initialize, which reads the format flags
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  for (const RatioPair& pair : pairs) {
    const double measured = recorder.BytesPerSecond(pair.measured);
    const double baseline = recorder.BytesPerSecond(pair.baseline);
    if (measured < 0 || baseline <= 0) {
      std::printf("ratio %s / %s: missing\n", pair.measured.c_str(), pair.baseline.c_str());
    } else {
      std::printf("ratio %s / %s: %.3f\n", pair.measured.c_str(), pair.baseline.c_str(),
                  measured / baseline);
    }
  }
  return 0;
}

}  // namespace quill::bench
