// The user-name cache: which SIDs are looked up, what a failed lookup or a
// failed write leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/ip_metadata_records.h"
#include "host/service_runtime.h"
#include "host/tests/runtime_fixture.h"
#include "platform/account_lookup.h"
#include "platform/account_sids.h"
#include "platform/manual_clock.h"
#include "platform/registry.h"
#include "platform/sid.h"

namespace quill::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr char16_t kSystemSid[] = u"S-1-5-18";
constexpr char kSystemName[] = "NT AUTHORITY\\SYSTEM";

class UserNamesTest : public RuntimeTest {
 protected:
  void SetUp() override {
    MakeRuntime();
    runtime_->Database().Open();
  }
  ~UserNamesTest() override {
    platform::Registry::Machine().DeleteValue(platform::RegistryRoot::LocalMachine, platform::kServiceNamesKey,
                                              platform::kServiceNamesValue);
  }

  // The machine's services, whose NT SERVICE accounts the lookups find; the
  // SID of a service does not depend on the case of its name.
  static void ListService(std::u16string name) {
    platform::Registry::Machine().SetValue(platform::RegistryRoot::LocalMachine, platform::kServiceNamesKey,
                                           platform::kServiceNamesValue,
                                           platform::RegistryValue::MultiString({std::move(name)}));
  }
  static void UnlistServices() {
    platform::Registry::Machine().DeleteValue(platform::RegistryRoot::LocalMachine, platform::kServiceNamesKey,
                                              platform::kServiceNamesValue);
  }
  static std::u16string ServiceSid() { return platform::DeriveServiceSid(u"quillsvc").ToText(); }

  ServiceRuntime::UserNameResolution Resolve(std::vector<std::u16string> sids, bool force = false) {
    return runtime_->ResolveUserNames(sids, force);
  }
  std::int64_t Now() const { return platform::FileTimeToUnixSeconds(clock_.SystemTimeAsFileTime()); }
  void AdvanceSeconds(std::int64_t seconds) { clock_.Advance(std::chrono::seconds(seconds)); }
  std::vector<UserNameRecord> StoredRows() { return runtime_->Database().GetUserNames(); }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
};

void ExpectCounts(const ServiceRuntime::UserNameResolution& result, std::uint32_t total, std::uint32_t resolved,
                  std::uint32_t changed) {
  EXPECT_EQ(result.total, total);
  EXPECT_EQ(result.resolved, resolved);
  EXPECT_EQ(result.unresolved, total - resolved);
  EXPECT_EQ(result.changed, changed);
}

TEST_F(UserNamesTest, DuplicatesAndEmptyTextsCountAsOneSid) {
  const auto result = Resolve({kSystemSid, u"", kSystemSid, kSystemSid, u""});
  ExpectCounts(result, 1, 1, 1);
  EXPECT_THAT(result.names, ElementsAre(Pair(kSystemSid, kSystemName)));
  ASSERT_EQ(StoredRows().size(), 1u);
  EXPECT_EQ(StoredRows()[0].name, u"NT AUTHORITY\\SYSTEM");
  EXPECT_EQ(runtime_->CachedUserNameCount(), 1u);
}

TEST_F(UserNamesTest, ANameIsLookedUpAgainOnceItsLookupIsADayOld) {
  struct Case {
    std::int64_t age;
    bool lookedUp;
  };
  for (const Case c : {Case{86'399, false}, Case{86'400, true}}) {
    SCOPED_TRACE(c.age);
    ListService(u"quillsvc");
    Resolve({ServiceSid()}, true);
    const std::int64_t firstLookup = Now();
    AdvanceSeconds(c.age);
    ListService(u"QuillSvc");

    const auto result = Resolve({ServiceSid()});

    ExpectCounts(result, 1, 1, c.lookedUp ? 1 : 0);
    EXPECT_EQ(result.names.at(ServiceSid()), c.lookedUp ? "NT SERVICE\\QuillSvc" : "NT SERVICE\\quillsvc");
    ASSERT_EQ(StoredRows().size(), 1u);
    EXPECT_EQ(StoredRows()[0].lastLookupTime, c.lookedUp ? Now() : firstLookup);
  }
}

TEST_F(UserNamesTest, AForcedLookupOfAnUnchangedNameRewritesItsRowWithoutAChange) {
  Resolve({kSystemSid});
  const std::int64_t firstLookup = Now();
  AdvanceSeconds(10);

  ExpectCounts(Resolve({kSystemSid}, true), 1, 1, 0);

  ASSERT_EQ(StoredRows().size(), 1u);
  EXPECT_EQ(StoredRows()[0].lastLookupTime, firstLookup + 10);
  EXPECT_EQ(StoredRows()[0].updatedTime, firstLookup);
}

TEST_F(UserNamesTest, ARenamedAccountCountsAsChangedAndMovesItsUpdateTime) {
  ListService(u"quillsvc");
  Resolve({ServiceSid()});
  AdvanceSeconds(10);
  ListService(u"QuillSvc");

  ExpectCounts(Resolve({ServiceSid()}, true), 1, 1, 1);

  ASSERT_EQ(StoredRows().size(), 1u);
  EXPECT_EQ(StoredRows()[0].name, u"NT SERVICE\\QuillSvc");
  EXPECT_EQ(StoredRows()[0].updatedTime, Now());
}

TEST_F(UserNamesTest, AFailedLookupAfterASuccessKeepsTheName) {
  ListService(u"quillsvc");
  Resolve({ServiceSid()});
  UnlistServices();
  AdvanceSeconds(10);

  const auto result = Resolve({ServiceSid()}, true);

  ExpectCounts(result, 1, 1, 0);
  EXPECT_THAT(result.names, ElementsAre(Pair(ServiceSid(), "NT SERVICE\\quillsvc")));
  ASSERT_EQ(StoredRows().size(), 1u);
  EXPECT_EQ(StoredRows()[0].name, u"NT SERVICE\\quillsvc");
  EXPECT_EQ(StoredRows()[0].lastLookupTime, Now());
}

TEST_F(UserNamesTest, AMalformedSidIsUnresolvedAndNotRetriedForADay) {
  const auto result = Resolve({u"S-1-x-18"});
  ExpectCounts(result, 1, 0, 0);
  EXPECT_THAT(result.names, IsEmpty());
  ASSERT_EQ(StoredRows().size(), 1u);
  EXPECT_EQ(StoredRows()[0].name, u"");
  EXPECT_EQ(StoredRows()[0].lastLookupTime, Now());

  AdvanceSeconds(60);
  Resolve({u"S-1-x-18"});
  EXPECT_EQ(StoredRows()[0].lastLookupTime, Now() - 60);
}

TEST_F(UserNamesTest, AFailedWriteIsLoggedAndTheNamesStayInMemory) {
  sqlite3* other = nullptr;
  const std::string file = machine_.HostPath(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db");
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const int dropped = sqlite3_exec(other, "DROP TABLE users;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_EQ(dropped, SQLITE_OK);

  ExpectCounts(Resolve({kSystemSid}), 1, 1, 1);

  EXPECT_THAT(LogText(), HasSubstr("Failed to persist user name cache updates: "));
  EXPECT_EQ(runtime_->CachedUserNameCount(), 1u);
  const auto cached = Resolve({kSystemSid});  // within the day: from memory
  ExpectCounts(cached, 1, 1, 0);
  EXPECT_THAT(cached.names, ElementsAre(Pair(kSystemSid, kSystemName)));
}

}  // namespace
}  // namespace quill::testing
