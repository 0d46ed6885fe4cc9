// The size of a benchmark's world. The test build runs every benchmark
// once, with QUILL_BENCH_SMOKE set, to show that it still builds and runs
// under the sanitizers: no figure is judged there, and each run must take
// seconds, so the world is built at its smoke size.
#pragma once

#include <cstdlib>

namespace quill::bench {

inline bool IsSmokeRun() {
  static const bool smoke = std::getenv("QUILL_BENCH_SMOKE") != nullptr;
  return smoke;
}

// `full` in a measuring run, `smoke` in a smoke run.
template <typename T>
T WorldSize(T full, T smoke) {
  return IsSmokeRun() ? smoke : full;
}

}  // namespace quill::bench
