// Realtime snapshot assembly against pages written by an independent
// python3 struct generator (realtime_snapshot_gen.py), and the overview
// frame check.
#include "realtime/snapshot_assembly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "binary_replies.h"
#include "service_client/overview_payload.h"

namespace quill::ui_lib::realtime {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
using testing::kSnapshotTime;
using testing::OverviewFrame;
using testing::Pages;
using testing::PagesOfEach;

template <typename Value>
Value Field(const Bytes& bytes, std::size_t offset) {
  Value value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::uint64_t RowU64(const Bytes& snapshot, std::size_t row, std::size_t offset) {
  return Field<std::uint64_t>(snapshot, 80 + 168 * row + offset);
}
std::uint32_t RowU32(const Bytes& snapshot, std::size_t row, std::size_t offset) {
  return Field<std::uint32_t>(snapshot, 80 + 168 * row + offset);
}
std::uint32_t Rows(const Bytes& snapshot) { return Field<std::uint32_t>(snapshot, 16); }

// Appends every page; the first append failure, if any.
std::optional<std::string> AppendAll(const Pages& pages, Bytes& download) {
  for (const Bytes& page : pages) {
    if (auto error = append_snapshot_chunk(download, page)) return error;
  }
  return std::nullopt;
}

Result<Bytes, std::string> Assemble(const Pages& pages) {
  Bytes download;
  if (auto error = AppendAll(pages, download)) return Result<Bytes, std::string>::Fail(*error);
  return decode_realtime_snapshot(std::move(download));
}

Result<Bytes, std::string> Assemble(const Json& spec) { return Assemble(PagesOfEach({spec})[0]); }

Json ComputerRow(std::uint64_t zone) { return {{"identityId", 0}, {"rowIdentity", zone}, {"active", 1}}; }

TEST(SnapshotAssembly, RegressionAFullAppsViewAtTheRowLimitDecodes) {
  const Json spec = {{"view", 2}, {"rows", {ComputerRow(1), ComputerRow(2)}}, {"appRows", kMaxSnapshotRows - 2}};
  const auto snapshot = Assemble(spec);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  const Bytes& bytes = snapshot.value();
  const std::size_t rows = kMaxSnapshotRows + 1;  // the combined computer entry, then every row as it came
  ASSERT_EQ(bytes.size(), 80 + 168 * rows);
  EXPECT_EQ(Rows(bytes), rows);
  EXPECT_EQ(RowU64(bytes, 0, 0), 0u);
  EXPECT_EQ(RowU32(bytes, 0, 32), 2u);  // both zones' active counts
  EXPECT_EQ(RowU64(bytes, 1, 0), 1000u);
  EXPECT_EQ(RowU64(bytes, rows - 2, 16), 1u);
  EXPECT_EQ(RowU64(bytes, rows - 1, 16), 2u);
}

TEST(SnapshotAssembly, AnEmptySnapshotDecodesToItsHeader) {
  const auto snapshot = Assemble({{"view", 4}});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.value().size(), 80u);
}

TEST(SnapshotAssembly, ChunkRulesRefuseWhatDoesNotContinueTheDownload) {
  struct Case {
    const char* name;
    Json spec;
    const char* error;
  };
  const Case cases[] = {
      {"first page not at 0", {{"appRows", 6242}, {"firstRow", 6241}}, "Invalid initial Realtime offset"},
      {"no rows before the end", {{"appRows", 1}, {"pageHeaders", {{"0", {{"rowCount", 0}}}}}}, "Invalid Realtime frame"},
      {"unknown view", {{"view", 3}}, "Invalid Realtime frame"},
      {"other token", {{"appRows", 2}, {"pageRows", 1}, {"pageHeaders", {{"1", {{"token", 9}}}}}},
       "Realtime snapshot changed during download"},
      {"other zone", {{"appRows", 2}, {"pageRows", 1}, {"pageHeaders", {{"1", {{"zone", 1}}}}}},
       "Realtime snapshot changed during download"},
      {"other reset count", {{"appRows", 2}, {"pageRows", 1}, {"pageHeaders", {{"1", {{"resetCount", 1}}}}}},
       "Realtime snapshot changed during download"},
      {"a page twice", {{"appRows", 2}, {"pageRows", 1}, {"pageHeaders", {{"1", {{"firstRow", 0}}}}}},
       "Realtime snapshot changed during download"},
      {"flag 0x100 on arrival", {{"rows", {{{"flags", 0x100}}}}}, "Invalid Realtime row"},
      {"IP version 5", {{"rows", {{{"ipVersion", 5}}}}}, "Invalid Realtime row"},
      {"port 65536", {{"rows", {{{"remotePort", 65536}}}}}, "Invalid Realtime row"},
  };
  std::vector<Json> specs;
  for (const Case& c : cases) specs.push_back(c.spec);
  const std::vector<Pages> pages = PagesOfEach(specs);
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    Bytes download;
    EXPECT_EQ(AppendAll(pages[index], download).value_or(""), cases[index].error) << cases[index].name;
  }
  Bytes download;
  EXPECT_EQ(append_snapshot_chunk(download, Bytes(79)), "Truncated Realtime header");
}

TEST(SnapshotAssembly, RecentTrafficIsMarkedAndStaleRatesCleared) {
  const std::uint64_t t = kSnapshotTime;
  const Json rows = {
      {{"rowIdentity", 1}, {"active", 1}, {"lastRx", t - 49'000'000}, {"rxRateTime", t}, {"rxRate", 7}},
      {{"rowIdentity", 2}, {"active", 1}, {"lastRx", t - 50'000'000}, {"rxRateTime", t}, {"rxRate", 7}},
      {{"rowIdentity", 3}, {"active", 0}, {"lastRx", t}, {"rxRateTime", t}, {"rxRate", 7}},
      {{"rowIdentity", 4}, {"active", 1}, {"lastTx", t + 5}, {"txRateTime", t - 60'000'000}, {"txRate", 7}},
  };
  const auto snapshot = Assemble({{"view", 4}, {"rows", rows}});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  const Bytes& bytes = snapshot.value();
  EXPECT_EQ(RowU32(bytes, 0, 28), 0x100u);
  EXPECT_EQ(RowU64(bytes, 0, 112), 7u);
  EXPECT_EQ(RowU32(bytes, 1, 28), 0u);
  EXPECT_EQ(RowU64(bytes, 1, 112), 0u);
  EXPECT_EQ(RowU32(bytes, 2, 28), 0u);
  EXPECT_EQ(RowU64(bytes, 2, 112), 0u);
  EXPECT_EQ(RowU32(bytes, 3, 28), 0x200u);  // traffic after the snapshot time counts as fresh
  EXPECT_EQ(RowU64(bytes, 3, 120), 0u);     // but its rate is stale
}

TEST(SnapshotAssembly, DecodeFailures) {
  const Json computer3 = {{"identityId", 0}, {"rowIdentity", 3}};
  const Json big = {{"identityId", 5}, {"rowIdentity", 1}, {"active", 1}, {"rx", ~std::uint64_t{0}}};
  const Json manyActive = {{"identityId", 5}, {"active", 0xFFFFFFFFu}};
  const std::vector<Pages> pages = PagesOfEach({
      {{"view", 4}, {"rows", {{{"rowIdentity", 8}}, {{"rowIdentity", 8}}}}},
      {{"view", 2}, {"rows", {computer3}}},
      {{"view", 2}, {"rows", {ComputerRow(1), ComputerRow(1)}}},
      {{"view", 2}, {"rows", {big, big}}},
      {{"view", 2}, {"rows", {manyActive, manyActive}}},
      {{"appRows", 2}, {"pageRows", 1}},
  });
  EXPECT_EQ(Assemble(pages[0]).error(), "Duplicate connection identity");
  EXPECT_EQ(Assemble(pages[1]).error(), "Invalid computer traffic zone");
  EXPECT_EQ(Assemble(pages[2]).error(), "Invalid computer traffic zone");
  EXPECT_EQ(Assemble(pages[3]).error(), "Realtime counter overflow");
  EXPECT_EQ(Assemble(pages[4]).error(), "Realtime count overflow");
  Bytes download;
  ASSERT_FALSE(append_snapshot_chunk(download, pages[5].at(0)));
  EXPECT_EQ(decode_realtime_snapshot(download).error(), "Incomplete Realtime snapshot");
}

TEST(SnapshotAssembly, TheAppsViewMergesPerApplication) {
  const Json rows = {
      ComputerRow(2),
      {{"identityId", 7}, {"appId", 70}, {"rowIdentity", 1}, {"active", 1}, {"flags", 1}, {"rx", 5}, {"tx", 1}},
      ComputerRow(1),
      {{"identityId", 7}, {"appId", 70}, {"rowIdentity", 2}, {"active", 2}, {"flags", 2}, {"rx", 6}, {"tx", 2}},
      {{"identityId", 9}, {"active", 0}, {"flags", 0x10000}},  // idle: left out
  };
  const auto snapshot = Assemble({{"view", 2}, {"rows", rows}});
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  const Bytes& bytes = snapshot.value();
  ASSERT_EQ(Rows(bytes), 4u);
  EXPECT_EQ(Field<std::uint32_t>(bytes, 20), 4u);
  EXPECT_EQ(RowU64(bytes, 0, 0), 0u);
  EXPECT_EQ(RowU64(bytes, 1, 0), 7u);
  EXPECT_EQ(RowU64(bytes, 1, 16), 7u);  // the row identity is the application identity now
  EXPECT_EQ(RowU64(bytes, 1, 96), 11u);
  EXPECT_EQ(RowU64(bytes, 1, 104), 3u);
  EXPECT_EQ(RowU32(bytes, 1, 32), 3u);
  EXPECT_EQ(RowU32(bytes, 1, 28), 3u);
  EXPECT_EQ(RowU64(bytes, 2, 16), 1u);
  EXPECT_EQ(RowU64(bytes, 3, 16), 2u);
}

TEST(OverviewPayload, HeaderRules) {
  struct Case {
    const char* name;
    Bytes frame;
    const char* error;  // empty: passes
  };
  const Case cases[] = {
      {"header alone", OverviewFrame(0, 0, 0), ""},
      {"full window without chart data", OverviewFrame(2, 0, 0), "invalid Overview traffic payload"},
      {"300 samples", OverviewFrame(1, 300, 1700000000), ""},
      {"300 samples from second 0", OverviewFrame(1, 300, 0), "invalid Overview traffic payload"},
      {"chart data without samples but a second", OverviewFrame(1, 0, 5), "invalid Overview traffic payload"},
      {"301 samples", OverviewFrame(1, 301, 5), "invalid Overview traffic payload"},
      {"79 bytes", Bytes(79), "invalid Overview traffic payload size"},
      {"above 1 MiB", Bytes(1048577), "invalid Overview traffic payload size"},
  };
  for (const Case& c : cases) {
    const auto error = service_client::validate_overview_payload(c.frame);
    EXPECT_EQ(error ? error->text : std::string(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace quill::ui_lib::realtime
