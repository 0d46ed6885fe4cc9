// The JSON key readers on a 1 MiB parameter body whose keys stand at the end,
// after many near-misses (the keys used as values, followed by white space
// and a comma), against a plain memchr pass over the same body.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "baseline_ratio.h"
#include "common/json_text.h"

namespace {

constexpr std::size_t kBodySize = 1 << 20;

std::string MakeBody(std::size_t size) {
  constexpr std::string_view kNearMisses = R"("a":"name","b":"ids" ,"c":["name" ,"ids"],)";
  constexpr std::string_view kKeys = R"("ids":["x","y","z"],"name":"found"})";
  std::string text = "{";
  while (text.size() + kNearMisses.size() + kKeys.size() <= size) text += kNearMisses;
  text.append(size - text.size() - kKeys.size(), ' ');
  text += kKeys;
  return text;
}

const std::string& Body() {
  static const std::string body = MakeBody(kBodySize);
  return body;
}

void Finish(benchmark::State& state, std::size_t body_size = kBodySize) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
}

void BM_MemchrScan(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    // A byte the body lacks, so the whole body is read.
    const void* found = std::memchr(body.data(), '\x01', body.size());
    benchmark::DoNotOptimize(found);
  }
  Finish(state);
}
BENCHMARK(BM_MemchrScan);

void BM_FindJsonValueStart(benchmark::State& state) {
  const std::string& body = Body();
  if (quill::FindJsonValueStart(body, "name") != body.size() - 8) state.SkipWithError("wrong offset");
  for (auto _ : state) benchmark::DoNotOptimize(quill::FindJsonValueStart(body, "name"));
  Finish(state);
}
BENCHMARK(BM_FindJsonValueStart);

void BM_ReadJsonString(benchmark::State& state) {
  const std::string& body = Body();
  if (quill::ReadJsonString(body, "name") != "found") state.SkipWithError("wrong value");
  for (auto _ : state) benchmark::DoNotOptimize(quill::ReadJsonString(body, "name"));
  Finish(state);
}
BENCHMARK(BM_ReadJsonString);

void BM_ReadJsonStringList(benchmark::State& state) {
  const std::string& body = Body();
  if (quill::ReadJsonStringList(body, "ids").size() != 3) state.SkipWithError("wrong list");
  for (auto _ : state) benchmark::DoNotOptimize(quill::ReadJsonStringList(body, "ids"));
  Finish(state);
}
BENCHMARK(BM_ReadJsonStringList);

// The same read over growing bodies: the fitted complexity shows it stays linear.
void BM_ReadJsonStringBySize(benchmark::State& state) {
  const std::string body = MakeBody(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quill::ReadJsonString(body, "name"));
  Finish(state, body.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadJsonStringBySize)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Complexity();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(argc, argv,
                                     {{"BM_FindJsonValueStart", "BM_MemchrScan"},
                                      {"BM_ReadJsonString", "BM_MemchrScan"},
                                      {"BM_ReadJsonStringList", "BM_MemchrScan"}});
}
