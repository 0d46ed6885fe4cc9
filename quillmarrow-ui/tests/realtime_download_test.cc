// The realtime snapshot command's paging loop against pages written by the
// independent python3 generator.
#include <gtest/gtest.h>

#include "recording_service.h"
#include "realtime/snapshot_assembly.h"

namespace quill::ui_lib::testing {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kToken = 0x1122334455667788;

CommandArgs Selection(std::uint32_t zone, std::uint64_t appIdentityId = 0, std::optional<bool> connections = true) {
  Args args = {{"zone", zone}, {"appIdentityId", appIdentityId}};
  if (connections) args.push_back({"connections", *connections});
  return Read(args);
}

std::string PageBody(std::size_t offset) {
  return R"({"token":)" + std::to_string(kToken) + R"(,"offset":)" + std::to_string(offset) + "}";
}

struct Download {
  CommandOutcome outcome;
  std::vector<SentRequest> sent;
};

Download Fetch(const Json& spec, const CommandArgs& args) {
  RecordingService service;
  service.ReplyPages(PagesOfEach({spec})[0]);
  CommandOutcome outcome = RunCommand(service, "get_realtime_snapshot", args);
  return {std::move(outcome), std::move(service.sent)};
}

std::uint32_t RowsOf(const std::vector<std::uint8_t>& snapshot) {
  return snapshot[16] | snapshot[17] << 8 | snapshot[18] << 16 | snapshot[19] << 24;
}

TEST(RealtimeDownload, PagesUntilEveryRowIsThere) {
  struct Case {
    std::uint32_t rows;
    std::size_t requests;
  };
  for (const Case& c : std::vector<Case>{{0, 1}, {6241, 1}, {6242, 2}, {realtime::kMaxSnapshotRows, 17}}) {
    SCOPED_TRACE(c.rows);
    // The apps view: the generator's application rows share one connection identity.
    const Download download =
        Fetch({{"zone", 2}, {"view", 2}, {"token", kToken}, {"appRows", c.rows}}, Selection(2, 0, false));
    ASSERT_TRUE(download.outcome.ok) << download.outcome.text;
    EXPECT_EQ(download.outcome.kind, OutcomeKind::Bytes);
    EXPECT_EQ(RowsOf(download.outcome.bytes), c.rows);
    ASSERT_EQ(download.sent.size(), c.requests);
    EXPECT_EQ(download.sent[0].method, "realtime.snapshot");
    EXPECT_EQ(download.sent[0].body, R"({"zone":2,"appIdentityId":0,"connections":false,"latest":0})");
    for (std::size_t page = 1; page < c.requests; ++page) {
      EXPECT_EQ(download.sent[page], (SentRequest{"realtime.snapshot", PageBody(6241 * page)}));
    }
  }
}

TEST(RealtimeDownload, FirstBodyFollowsTheSelection) {
  const Download apps = Fetch({{"zone", 0}, {"view", 2}}, Selection(0, 0, false));
  ASSERT_TRUE(apps.outcome.ok) << apps.outcome.text;
  EXPECT_EQ(apps.sent.at(0).body, R"({"zone":0,"appIdentityId":0,"connections":false,"latest":0})");
  const Download oneApp = Fetch({{"zone", 1}, {"view", 4}}, Selection(1, 7, std::nullopt));
  ASSERT_TRUE(oneApp.outcome.ok) << oneApp.outcome.text;
  EXPECT_EQ(oneApp.sent.at(0).body, R"({"zone":1,"appIdentityId":7,"connections":true,"latest":0})");
  Args latest = {{"zone", std::uint32_t{2}}, {"appIdentityId", std::uint64_t{3}}, {"latest", std::uint32_t{1000}}};
  const Download newest = Fetch({{"zone", 2}, {"view", 4}}, Read(latest));
  EXPECT_EQ(newest.sent.at(0).body, R"({"zone":2,"appIdentityId":3,"connections":true,"latest":1000})");
}

TEST(RealtimeDownload, APageOfAnotherSelectionEndsTheDownload) {
  const std::vector<std::pair<Json, CommandArgs>> cases = {
      {{{"zone", 1}, {"appRows", 3}}, Selection(0)},
      {{{"zone", 0}, {"view", 2}, {"appRows", 3}}, Selection(0)},
      {{{"zone", 0}, {"view", 4}, {"appRows", 3}}, Selection(0, 0, false)},
  };
  for (const auto& [spec, args] : cases) {
    SCOPED_TRACE(spec.dump());
    const Download download = Fetch(spec, args);
    EXPECT_FALSE(download.outcome.ok);
    EXPECT_EQ(download.outcome.text, "Realtime selection changed during download");
    EXPECT_EQ(download.sent.size(), 1u);
  }
}

TEST(RealtimeDownload, PageAndSnapshotFailuresKeepTheirText) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"appRows", 6242}, {"pageHeaders", {{"1", {{"token", 9}}}}}}, "Realtime snapshot changed during download"},
      {{{"appRows", 2}, {"firstRow", 1}}, "Invalid initial Realtime offset"},
      {{{"appRows", 2}}, "Duplicate connection identity"},
  };
  for (const auto& [spec, text] : cases) {
    SCOPED_TRACE(text);
    const Download download = Fetch(spec, Selection(2));
    EXPECT_FALSE(download.outcome.ok);
    EXPECT_EQ(download.outcome.text, text);
  }
}

TEST(RealtimeDownload, ServiceRefusalsEndTheDownloadUnchanged) {
  RecordingService service;
  service.ReplyPages({PagesOfEach({{{"zone", 2}, {"appRows", 6242}}})[0][0]});
  service.Refuse("Realtime snapshot expired. Refresh to try again.");
  const CommandOutcome outcome = RunCommand(service, "get_realtime_snapshot", Selection(2));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Realtime snapshot expired. Refresh to try again.");
  EXPECT_EQ(service.sent.size(), 2u);
  const CommandOutcome truncated = [&] {
    service.ReplyBytes(std::vector<std::uint8_t>(40));
    return RunCommand(service, "get_realtime_snapshot", Selection(2));
  }();
  EXPECT_EQ(truncated.text, "Truncated Realtime header");
}

}  // namespace
}  // namespace quill::ui_lib::testing
