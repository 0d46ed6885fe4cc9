// Registration of listening programs the driver never reported: which rows
// get an application row, a second call served from memory, and an
// application row deleted behind the registry's back.
#include "statistics/listening_app_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "statistics/tests/stats_store_fixture.h"

namespace quill {
namespace {

constexpr char kServer[] = "C:\\Srv\\server.exe";
constexpr char16_t kServiceSid[] = u"S-1-5-80-1-2-3-4-5";

ServiceContact Listening(std::string path, std::u16string sid, std::int32_t family = 4) {
  ServiceContact row;
  row.family = family;
  row.localPort = 445;
  row.localAddress = family == 4 ? "0.0.0.0" : "::";
  row.appPath = std::move(path);
  row.ownerSid = std::move(sid);
  row.state = "listening";
  return row;
}

class ListeningAppRegistryTest : public testing::StatsStoreTest {
 protected:
  std::string AppRows() { return Sql("SELECT id, appIdentityId, sid, path, updatedTime FROM apps ORDER BY id;"); }
  // "appId|appIdentityId" of the stored application row with this id.
  std::string StoredIds(std::int64_t appId) {
    return Sql("SELECT id, appIdentityId FROM apps WHERE id = " + std::to_string(appId) + ";");
  }
  static std::string Ids(const ServiceContact& row) {
    return std::to_string(row.appId) + "|" + std::to_string(row.appIdentityId) + "\n";
  }

  ListeningAppRegistry registry_;
};

struct RowCase {
  const char* name;
  ServiceContact row;
  bool registered;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

ServiceContact WithState(ServiceContact row, std::string state) {
  row.state = std::move(state);
  return row;
}

ServiceContact WithAppId(ServiceContact row, std::int64_t appId) {
  row.appId = appId;
  return row;
}

class ListeningRowTest : public ListeningAppRegistryTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(ListeningRowTest, RegistersOnlyListeningRowsWithoutIdsThatNameAnOwner) {
  const RowCase& c = GetParam();
  std::vector<ServiceContact> rows{c.row};

  const std::vector<std::int64_t> registered = registry_.Register(rows, db_);

  if (c.registered) {
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(rows[0].appId, registered[0]);
    EXPECT_GT(rows[0].appIdentityId, 0);
    EXPECT_EQ(StoredIds(registered[0]), Ids(rows[0]));
    EXPECT_EQ(Sql("SELECT sid, path FROM apps;"),
              platform::Utf16ToUtf8(c.row.ownerSid) + "|" + c.row.appPath + "\n");
  } else {
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(rows[0].appId, c.row.appId);
    EXPECT_EQ(rows[0].appIdentityId, 0);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM apps;"), "0\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListeningRowTest,
    ::testing::Values(RowCase{"SystemWithoutOwnerSid", Listening("SYSTEM", u""), true},
                      RowCase{"SystemInLowerCase", Listening("system", u""), true},
                      RowCase{"ProgramWithOwnerSid", Listening(kServer, kServiceSid), true},
                      RowCase{"ProgramWithoutOwnerSid", Listening(kServer, u""), false},
                      RowCase{"EmptyPath", Listening("", kServiceSid), false},
                      RowCase{"ConnectedRow", WithState(Listening(kServer, kServiceSid), "connected"), false},
                      RowCase{"ListeningInUpperCase", WithState(Listening(kServer, kServiceSid), "LISTENING"),
                              false},
                      RowCase{"AppIdAlreadySet", WithAppId(Listening(kServer, kServiceSid), 42), false}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.name; });

TEST_F(ListeningAppRegistryTest, SecondCallFillsIdsFromMemoryWithoutWriting) {
  std::vector<ServiceContact> first{Listening(kServer, kServiceSid, 4), Listening(kServer, kServiceSid, 6),
                                    Listening("SYSTEM", u"")};
  const std::vector<std::int64_t> registered = registry_.Register(first, db_);
  ASSERT_EQ(registered.size(), 2u);  // both sockets of the server share one row
  EXPECT_EQ(Ids(first[0]), Ids(first[1]));
  EXPECT_NE(first[0].appId, first[2].appId);
  const std::string stored = AppRows();
  // A write now would stamp a later updatedTime.
  clock_.Advance(std::chrono::hours(1));

  std::vector<ServiceContact> second{Listening("SYSTEM", u""), Listening(kServer, kServiceSid, 6)};
  EXPECT_TRUE(registry_.Register(second, db_).empty());

  EXPECT_EQ(AppRows(), stored);
  EXPECT_EQ(Ids(second[0]), Ids(first[2]));
  EXPECT_EQ(Ids(second[1]), Ids(first[0]));
}

TEST_F(ListeningAppRegistryTest, DeletedApplicationRowIsRegisteredAgain) {
  std::vector<ServiceContact> rows{Listening(kServer, kServiceSid)};
  const std::vector<std::int64_t> first = registry_.Register(rows, db_);
  ASSERT_EQ(first.size(), 1u);
  Sql("DELETE FROM appMetadata WHERE appId = " + std::to_string(first[0]) + "; DELETE FROM apps WHERE id = " +
      std::to_string(first[0]) + ";");

  // The registry learns that the row is gone and leaves the ids unknown.
  rows = {Listening(kServer, kServiceSid)};
  EXPECT_TRUE(registry_.Register(rows, db_).empty());
  EXPECT_EQ(Ids(rows[0]), "0|0\n");

  rows = {Listening(kServer, kServiceSid)};
  const std::vector<std::int64_t> again = registry_.Register(rows, db_);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0], first[0]);
  EXPECT_EQ(StoredIds(again[0]), Ids(rows[0]));
}

}  // namespace
}  // namespace quill
