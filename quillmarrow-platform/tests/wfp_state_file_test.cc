// The engine's state file loader on files it must refuse without running out
// of memory or reading undefined numbers.
#include "platform/wfp_state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

namespace quill::platform {
namespace {

using nlohmann::json;

constexpr char kConnectLayer[] = "{C38D57D1-05A7-4C33-904F-7FBCEEE60E82}";
constexpr char kUniversalSublayer[] = "{EEBECC03-CED4-4380-819A-2734397B2B9B}";

json Callout(json id) {
  return {{"key", "{7A3F8C1B-2D5E-4A9B-8C4F-1E2D3C4B5A70}"}, {"name", "c"}, {"description", ""},
          {"flags", FWPM_CALLOUT_FLAG_PERSISTENT},
          {"layer", kConnectLayer}, {"id", std::move(id)}};
}

json Filter(json id) {
  return {{"key", "{11111111-2222-4333-8444-555555555555}"},
          {"name", "f"},
          {"description", ""},
          {"flags", FWPM_FILTER_FLAG_PERSISTENT},
          {"layer", kConnectLayer},
          {"sublayer", kUniversalSublayer},
          {"weight", {{"type", 1}, {"number", 10}, {"bytes", ""}}},
          {"conditions", json::array()},
          {"action", 0x1001},  // block
          {"calloutKey", "{00000000-0000-0000-0000-000000000000}"},
          {"rawContext", 0},
          {"id", std::move(id)}};
}

std::string State(json callouts, json filters, json version = 1) {
  return json{{"version", std::move(version)},
              {"providers", json::array()},
              {"sublayers", json::array()},
              {"callouts", std::move(callouts)},
              {"filters", std::move(filters)}}
      .dump();
}

TEST(WfpStateFileTest, ReadsIdsUpToTheCapAndFreesTheIdsBelow) {
  WfpStore store = WfpStore::Empty();
  ASSERT_EQ(ParseWfpState(State({Callout(kMaxWfpStateId)}, {Filter(kMaxWfpStateId)}), store), ERROR_SUCCESS);
  ASSERT_NE(store.FindCalloutById(kMaxWfpStateId), nullptr);
  EXPECT_TRUE(store.filters.contains(kMaxWfpStateId));
  EXPECT_EQ(store.calloutIds.Take(), 1u) << "the lowest unused id is free";
  EXPECT_EQ(store.filterIds.Take(), 1u);
}

TEST(WfpStateFileTest, RefusesIdsAboveTheCapAndNumbersOfTheWrongKind) {
  const std::pair<const char*, std::string> cases[] = {
      {"callout id 4e9", State({Callout(4'000'000'000u)}, json::array())},
      {"callout id above the cap", State({Callout(kMaxWfpStateId + 1)}, json::array())},
      {"filter id above the cap", State(json::array(), {Filter(kMaxWfpStateId + 1)})},
      {"filter id 2^64-1", State(json::array(), {Filter(~std::uint64_t{0})})},
      {"version 4.44444e107", State(json::array(), json::array(), 4.44444e107)},
      {"version -1", State(json::array(), json::array(), -1)},
  };
  for (const auto& [name, text] : cases) {
    WfpStore store = WfpStore::Empty();
    EXPECT_EQ(ParseWfpState(text, store), ERROR_INVALID_DATA) << name;
    EXPECT_TRUE(store.callouts.empty() && store.filters.empty()) << name << ": the store is unchanged";
    EXPECT_TRUE(store.calloutIds.free.empty() && store.filterIds.free.empty()) << name;
  }
}

class WfpStateFolderTest : public ::testing::Test {
 protected:
  WfpStateFolderTest()
      : folder_(std::filesystem::temp_directory_path() / ("quill-wfp-state-" + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(folder_);
  }
  ~WfpStateFolderTest() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path File() const { return folder_ / "wfp-state.json"; }

  std::filesystem::path folder_;
};

TEST_F(WfpStateFolderTest, RefusesAFileAboveTheSizeCapAndKeepsIt) {
  // A valid state grown into a sparse file: quick to make, refused by its size.
  { std::ofstream(File()) << State(json::array(), json::array()); }
  std::filesystem::resize_file(File(), kMaxWfpStateFileBytes + 1);
  WfpStore store = WfpStore::Empty();
  EXPECT_EQ(LoadWfpState(folder_, store), ERROR_INVALID_DATA);
  EXPECT_EQ(std::filesystem::file_size(File()), kMaxWfpStateFileBytes + 1);

  const std::string padded = State(json::array(), json::array()) + std::string(kMaxWfpStateFileBytes, ' ');
  EXPECT_EQ(ParseWfpState(padded, store), ERROR_INVALID_DATA);
}

TEST_F(WfpStateFolderTest, ReadsAFileItWrote) {
  WfpStore saved = WfpStore::Empty();
  ASSERT_EQ(ParseWfpState(State({Callout(7)}, {Filter(9)}), saved), ERROR_SUCCESS);
  ASSERT_EQ(SaveWfpState(folder_, saved), ERROR_SUCCESS);
  WfpStore loaded = WfpStore::Empty();
  ASSERT_EQ(LoadWfpState(folder_, loaded), ERROR_SUCCESS);
  EXPECT_NE(loaded.FindCalloutById(7), nullptr);
  EXPECT_TRUE(loaded.filters.contains(9));
}

}  // namespace
}  // namespace quill::platform
