// The desktop program joins the 16 pages of a realtime snapshot of 99,864
// rows (the largest the service sends) and checks every row: bytes per
// second against memcpy of the same bytes into a buffer reserved the same
// way, in the same run; goal 0.25 or more. The finish of the joined
// connections view (marks, stale rates, identity check) is reported beside.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "baseline_ratio.h"
#include "realtime/snapshot_assembly.h"

namespace {

namespace realtime = quill::ui_lib::realtime;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kRowsPerPage = 6241;

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
void Put64(Bytes& bytes, std::size_t at, std::uint64_t value) { std::memcpy(bytes.data() + at, &value, 8); }

// The service's pages of a connections view, one connection a row.
std::vector<Bytes> SnapshotPages() {
  std::vector<Bytes> pages;
  for (std::uint32_t first = 0; first < realtime::kMaxSnapshotRows; first += kRowsPerPage) {
    const std::uint32_t rows = std::min(kRowsPerPage, realtime::kMaxSnapshotRows - first);
    Bytes page(realtime::kSnapshotHeaderSize + realtime::kSnapshotRowSize * rows);
    std::memcpy(page.data(), "QMRT", 4);
    Put32(page, 4, 1);
    Put32(page, 8, 80);
    Put32(page, 12, 168);
    Put32(page, 16, rows);
    Put32(page, 20, realtime::kMaxSnapshotRows);
    Put32(page, 24, first);
    Put32(page, 28, 4);
    Put64(page, 32, 1);
    Put64(page, 64, 1'000'000'000'000);
    Put32(page, 72, 2);
    for (std::uint32_t row = 0; row < rows; ++row) {
      const std::size_t at = realtime::kSnapshotHeaderSize + realtime::kSnapshotRowSize * row;
      Put64(page, at + 16, first + row + 1);
      Put32(page, at + 32, 1);
      Put32(page, at + 48, 6);
      Put32(page, at + 52, 4);
      Put64(page, at + 144, 1'000'000'000'000 - 10);
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

const std::vector<Bytes>& Pages() {
  static const std::vector<Bytes> pages = SnapshotPages();
  return pages;
}

std::size_t PageBytes() {
  std::size_t bytes = 0;
  for (const Bytes& page : Pages()) bytes += page.size();
  return bytes;
}

// Every benchmark is credited with the bytes of all pages per iteration.
void CountPageBytes(benchmark::State& state) {
  state.counters["bytes_per_second"] =
      benchmark::Counter(static_cast<double>(PageBytes() * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MemcpySnapshotPages(benchmark::State& state) {
  Bytes joined(PageBytes());
  for (auto _ : state) {
    std::size_t at = 0;
    for (const Bytes& page : Pages()) {
      std::memcpy(joined.data() + at, page.data(), page.size());
      at += page.size();
    }
    benchmark::DoNotOptimize(joined.data());
    benchmark::ClobberMemory();
  }
  CountPageBytes(state);
}
BENCHMARK(BM_MemcpySnapshotPages)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AppendSnapshotPages(benchmark::State& state) {
  for (auto _ : state) {
    Bytes download;
    for (const Bytes& page : Pages()) {
      if (realtime::append_snapshot_chunk(download, page)) {
        state.SkipWithError("a page was refused");
        return;
      }
    }
    benchmark::DoNotOptimize(download.data());
  }
  CountPageBytes(state);
}
BENCHMARK(BM_AppendSnapshotPages)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AppendAndFinishSnapshot(benchmark::State& state) {
  for (auto _ : state) {
    Bytes download;
    for (const Bytes& page : Pages()) realtime::append_snapshot_chunk(download, page);
    auto finished = realtime::decode_realtime_snapshot(std::move(download));
    if (!finished.ok()) {
      state.SkipWithError(finished.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(finished.value().data());
  }
  CountPageBytes(state);
}
BENCHMARK(BM_AppendAndFinishSnapshot)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Pages();  // built before any timing starts
  return quill::bench::RunWithRatios(
      argc, argv,
      {{"BM_AppendSnapshotPages/real_time", "BM_MemcpySnapshotPages/real_time", "bytes_per_second", ">= 0.25"},
       {"BM_AppendAndFinishSnapshot/real_time", "BM_MemcpySnapshotPages/real_time", "bytes_per_second"}});
}
