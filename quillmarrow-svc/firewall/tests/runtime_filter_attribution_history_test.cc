#include "firewall/runtime_filter_attribution_history.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

RuntimeFilterAttribution Install(std::uint64_t filterId, std::int64_t installedTime, std::int64_t identity) {
  RuntimeFilterAttribution record;
  record.filterId = filterId;
  record.appIdentityId = identity;
  record.installedTime = installedTime;
  return record;
}

RuntimeFilterAttribution Retire(std::uint64_t filterId, std::int64_t retiredTime) {
  RuntimeFilterAttribution record;
  record.filterId = filterId;
  record.retiredTime = retiredTime;
  return record;
}

TEST(RuntimeFilterAttributionHistoryTest, InstallsReplaceBySameTimeAndRetirementsStampActiveEntries) {
  RuntimeFilterAttributionHistory history;
  history.Load({Install(4, 10, 1)});
  history.Apply({Retire(4, 20), Install(4, 30, 2), Install(4, 30, 3), Retire(9, 40)});

  const std::vector<RuntimeFilterAttribution> entries = history.HistoryOf(4);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(std::tie(entries[0].installedTime, entries[0].retiredTime), std::make_tuple(10, 20));
  EXPECT_EQ(std::tie(entries[1].installedTime, entries[1].appIdentityId, entries[1].retiredTime),
            std::make_tuple(30, 3, 0)) << "the same install time replaces the entry";
  EXPECT_EQ(history.HistoryOf(9).size(), 0u) << "a retirement of an unknown filter adds nothing";
}

TEST(RuntimeFilterAttributionHistoryTest, ActiveFilterIdsAreThoseOfTheIdentityStillInstalled) {
  RuntimeFilterAttributionHistory history;
  auto rule = [](std::uint64_t filterId, std::u16string path, std::u16string sid) {
    RuntimeFilterAttribution record = Install(filterId, 10, 1);
    record.appPath = std::move(path);
    record.identitySid = std::move(sid);
    return record;
  };
  RuntimeFilterAttribution emergency = Install(5, 10, 0);
  emergency.purpose = kFilterPurposeEmergencyStop;
  history.Apply({rule(1, u"C:\\Apps\\A.exe", u""), rule(2, u"c:\\apps\\a.exe", u""), rule(3, u"C:\\Apps\\a.exe", u"S-1-5-80-1-2-3-4-5"),
                 rule(4, u"C:\\Apps\\b.exe", u""), emergency, rule(6, u"C:\\Apps\\a.exe", u""), Retire(6, 20)});
  EXPECT_EQ(history.ActiveFilterIds(u"C:\\APPS\\A.EXE", u""), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(history.ActiveFilterIds(u"C:\\Apps\\a.exe", u"s-1-5-80-1-2-3-4-5"), (std::vector<std::uint64_t>{3}));
  EXPECT_TRUE(history.ActiveFilterIds(u"C:\\Apps\\gone.exe", u"").empty());
}

}  // namespace
}  // namespace quill
