// Runs a benchmark program's registered benchmarks and then prints each
// figure as a ratio of its rate (bytes/s unless the pair names another rate
// counter, such as "rows_per_second") against a baseline benchmark of the
// same run, so the result does not depend on the machine's speed.
//
//   int main(int argc, char** argv) {
//     return quill::bench::RunWithRatios(argc, argv, {{"BM_Reader", "BM_Memchr"}});
//   }
//
// Benchmarks are named by their registered name (with arguments, e.g.
// "BM_Reader/1024"); each must set the pair's counter. Repetitions are
// averaged. A pair whose runs were filtered out is reported as missing.
// The program ends with 1 when a benchmark reported an error: it measured
// nothing, and the test build's smoke run of it fails.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quill::bench {

struct RatioPair {
  std::string measured;
  std::string baseline;
  std::string counter = "bytes_per_second";
  std::string goal = {};  // printed after the ratio, e.g. ">= 0.5"
};

// Passes the runs on to the display reporter that the command line chose
// (--benchmark_format, --benchmark_color) and keeps their counters.
class ThroughputRecorder : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) ++errors_;
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      for (const auto& [counter, value] : run.counters) {
        Mean& mean = rates_[{run.run_name.str(), counter}];
        mean.sum += value.value;
        ++mean.count;
      }
    }
    display_->ReportRuns(runs);
  }

  void Finalize() override { display_->Finalize(); }

  // Mean of the named benchmark's counter, or a negative value when it did not run.
  double Rate(const std::string& name, const std::string& counter) const {
    const auto found = rates_.find({name, counter});
    return found == rates_.end() ? -1 : found->second.sum / found->second.count;
  }

  int Errors() const { return errors_; }

 private:
  struct Mean {
    double sum = 0;
    int count = 0;
  };
  // Owned by the library, which hands out the same one on every call.
  benchmark::BenchmarkReporter* display_ = benchmark::CreateDefaultDisplayReporter();
  std::map<std::pair<std::string, std::string>, Mean> rates_;
  int errors_ = 0;
};

// Runs the registered benchmarks as the command line asks, then calls
// `print(recorder)` with their counters; 1 on an argument the library does
// not know (nothing run) or when a benchmark reported an error.
template <typename Print>
int RunAndPrint(int argc, char** argv, Print print) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ThroughputRecorder recorder;  // after Initialize, which reads the format flags
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  print(recorder);
  if (recorder.Errors() > 0) {
    std::fprintf(stderr, "%d benchmark runs reported an error\n", recorder.Errors());
    return 1;
  }
  return 0;
}

inline int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  return RunAndPrint(argc, argv, [&pairs](const ThroughputRecorder& recorder) {
    for (const RatioPair& pair : pairs) {
      const double measured = recorder.Rate(pair.measured, pair.counter);
      const double baseline = recorder.Rate(pair.baseline, pair.counter);
      if (measured < 0 || baseline <= 0) {
        std::printf("ratio %s / %s: missing\n", pair.measured.c_str(), pair.baseline.c_str());
      } else {
        std::printf("ratio %s / %s (%s): %.3f%s%s\n", pair.measured.c_str(), pair.baseline.c_str(),
                    pair.counter.c_str(), measured / baseline, pair.goal.empty() ? "" : ", goal ",
                    pair.goal.c_str());
      }
    }
  });
}

}  // namespace quill::bench
