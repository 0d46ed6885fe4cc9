// Reading and checking a 262,144-byte update feed whose stable release has
// one long escaped description, against nlohmann-json's plain parse of the
// same bytes, in the same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "baseline_ratio.h"
#include "updates/document_readers.h"
#include "updates/release_checks.h"

namespace {

namespace updates = quill::ui_lib::updates;

constexpr std::size_t kFeedSize = 262'144;

std::string release(bool beta, const std::string& description) {
  return std::string(R"({"version":"1.4.2","isBeta":)") + (beta ? "true" : "false") +
         R"(,"releaseDate":"2026-03-01","shortDescription":")" + description +
         R"(","releaseNotesUrl":"https://www.quillmarrow.test/notes/1.4.2","downloads":{"x64":"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe","arm64":"https://downloads.quillmarrow.test/Quillmarrow-1.4.2-arm64.exe"}})";
}

std::string make_feed() {
  const std::string beta = release(true, "Faster start.");
  const std::string head = R"({"schemaVersion":1,"latestBeta":)" + beta + R"(,"latestStable":)";
  const std::string tail = release(false, "") + "}";
  std::string description;
  constexpr std::string_view kPiece = "Caf\\u00e9 \\\"line\\\"\\n\\t";
  while (head.size() + tail.size() + description.size() + kPiece.size() <= kFeedSize) description += kPiece;
  description.append(kFeedSize - head.size() - tail.size() - description.size(), 'x');
  return head + release(false, description) + "}";
}

const std::string& feed() {
  static const std::string body = make_feed();
  return body;
}

void BM_JsonLibraryParse(benchmark::State& state) {
  const std::string& body = feed();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_JsonLibraryParse);

void BM_ReadAndValidateFeed(benchmark::State& state) {
  const std::string& body = feed();
  if (body.size() != kFeedSize || !updates::parse_update_feed(body).ok()) state.SkipWithError("feed unread");
  for (auto _ : state) {
    auto read = updates::parse_update_feed(body);
    // The long description fails its check; the beta release passes all.
    benchmark::DoNotOptimize(updates::validate_release(*read.value().latestStable, false));
    benchmark::DoNotOptimize(updates::validate_release(*read.value().latestBeta, true));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadAndValidateFeed);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(argc, argv, {{"BM_ReadAndValidateFeed", "BM_JsonLibraryParse"}});
}
