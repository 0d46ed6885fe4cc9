// The stored-contact reader on a real database file: which connection rows
// make a contact, their grouping, order and limit, and its failures.
#include <gtest/gtest.h>

#include <stdexcept>

#include "database/tests/store_test_support.h"

namespace quill {
namespace {

using testing::ErrorOf;

// The manual clock starts at 2026-01-01 00:00:00 UTC.
constexpr std::int64_t kClockStart = 1767225600;
constexpr std::int64_t kSince = kClockStart - 86400;

class ServiceContactsReaderTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    app_ = Register(u"C:\\Apps\\files.exe");
    Sql("UPDATE appMetadata SET displayName = 'File Server' WHERE appId = " + std::to_string(app_.appId) + ";");
  }

  // An inbound TCP contact with traffic, updated at `updatedTime`.
  CnnStatsRow Contact(std::uint8_t remoteLastByte, std::int64_t updatedTime) const {
    CnnStatsRow row;
    row.appIdentityId = app_.appIdentityId;
    row.appId = app_.appId;
    row.addressFamily = 4;
    row.protocol = 6;
    row.kind = 2;
    row.localAddr = {192, 168, 1, 5};
    row.remoteAddr = {192, 168, 1, remoteLastByte};
    row.localPort = 445;
    row.remotePort = 50000;
    row.createTime = updatedTime;
    row.updatedTime = updatedTime;
    row.bucketStart = updatedTime - 60;
    row.bucketEnd = updatedTime + 240;
    row.inboundBytes = 100;
    return row;
  }

  ObservedApp app_;
};

TEST_F(ServiceContactsReaderTest, GroupsInboundTcpContactsWithTrafficNewestFirst) {
  std::vector<CnnStatsRow> rows{Contact(20, kSince + 100), Contact(20, kSince + 300), Contact(21, kSince + 200)};
  const auto excluded = [&](void (*change)(CnnStatsRow&)) {
    CnnStatsRow row = Contact(99, kSince + 400);
    change(row);
    rows.push_back(row);
  };
  excluded([](CnnStatsRow& r) { r.direction = 1; });
  excluded([](CnnStatsRow& r) { r.protocol = 17; });
  excluded([](CnnStatsRow& r) { r.kind = 3; });
  excluded([](CnnStatsRow& r) { r.flags = 0x2; });
  excluded([](CnnStatsRow& r) { r.inboundBytes = 0; });
  excluded([](CnnStatsRow& r) { r.updatedTime = kSince - 1; });
  excluded([](CnnStatsRow& r) { r.bucketStart = kSince - 86401; });
  db_.InsertCnnStats(rows);

  const ObservedConnections contacts = AppDb::ReadServiceContacts(kSince);
  ASSERT_EQ(contacts.rows.size(), 2u);
  EXPECT_EQ(contacts.total, 2);
  EXPECT_EQ(contacts.since, kSince);
  EXPECT_EQ(contacts.checkedAt, kClockStart);
  const ServiceContact& newest = contacts.rows[0];
  EXPECT_EQ(newest.remoteAddress, "192.168.1.20");
  EXPECT_EQ(newest.lastSeen, kSince + 300);
  EXPECT_EQ(newest.family, 4);
  EXPECT_EQ(newest.localAddress, "192.168.1.5");
  EXPECT_EQ(newest.localPort, 445u);
  EXPECT_EQ(newest.remotePort, 0u);
  EXPECT_EQ(newest.appId, app_.appId);
  EXPECT_EQ(newest.appIdentityId, 0);
  EXPECT_EQ(newest.appName, "File Server");
  EXPECT_EQ(newest.state, "observed");
  EXPECT_EQ(contacts.rows[1].remoteAddress, "192.168.1.21");
}

TEST_F(ServiceContactsReaderTest, KeepsTheNewest1024AndCountsThemAll) {
  std::vector<CnnStatsRow> rows;
  for (int i = 0; i < 1030; ++i) {
    CnnStatsRow row = Contact(static_cast<std::uint8_t>(i % 256), kSince + i);
    row.localPort = 1000 + i / 256;
    rows.push_back(row);
  }
  db_.InsertCnnStats(rows);
  const ObservedConnections contacts = AppDb::ReadServiceContacts(kSince);
  EXPECT_EQ(contacts.rows.size(), 1024u);
  EXPECT_EQ(contacts.total, 1030);
  EXPECT_EQ(contacts.rows.back().lastSeen, kSince + 6);
}

TEST_F(ServiceContactsReaderTest, ARowOfAnotherFamilyOrAddressLengthFailsTheRead) {
  db_.InsertCnnStats({Contact(20, kSince + 100)});
  for (const char* change : {"addressFamily = 5", "localAddr = X'0102'", "remoteAddr = X'00000000000000000000000000000001'"}) {
    SCOPED_TRACE(change);
    Sql(std::string("UPDATE cnnStats SET ") + change + ";");
    try {
      AppDb::ReadServiceContacts(kSince);
      ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Invalid service contact address evidence.");
    }
    Sql("UPDATE cnnStats SET addressFamily = 4, localAddr = X'C0A80105', remoteAddr = X'C0A80114';");
  }
  EXPECT_EQ(AppDb::ReadServiceContacts(kSince).rows.size(), 1u);
}

TEST_F(ServiceContactsReaderTest, SqliteFailuresNameTheDatabaseFile) {
  Sql("DROP TABLE cnnStats;");
  EXPECT_EQ(ErrorOf([] { AppDb::ReadServiceContacts(kSince); })
                .rfind("Failed to prepare service contacts: C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db: "
                       "no such table",
                       0),
            0u);
  db_.Close();
  machine_.Remove(kFile);
  EXPECT_EQ(ErrorOf([] { AppDb::ReadServiceContacts(kSince); })
                .rfind("Failed to open service contact reader: C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db", 0),
            0u);
  EXPECT_FALSE(machine_.Exists(kFile)) << "the reader never creates the file";
}

}  // namespace
}  // namespace quill
