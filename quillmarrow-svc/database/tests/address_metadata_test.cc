// Address names and user names: upserts that add hit counts, the lookup
// map with its empty lists, the list's paging in a total order with bound
// filters and limits of any size, the summary and the freshness test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "database/tests/store_test_support.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

IpAddressKey V4(std::uint8_t last) { return IpAddressKey{4, {10, 0, 0, last}}; }

class AddressMetadataTest : public testing::StoreTest {
 protected:
  static IpMetadataRecord Name(const IpAddressKey& key, std::string normalized, std::string source = "dnsQuery",
                               std::int64_t lastSeen = 100) {
    IpMetadataRecord record;
    record.addressFamily = key.addressFamily;
    record.address = key.address;
    record.name = normalized + ".";
    record.normalizedName = std::move(normalized);
    record.source = std::move(source);
    record.recordType = "A";
    record.confidence = 50;
    record.firstSeen = lastSeen;
    record.lastSeen = lastSeen;
    record.hitCount = 1;
    return record;
  }

  std::vector<std::string> Names(const IpMetadataListQuery& query) {
    std::vector<std::string> names;
    for (const IpMetadataListRow& row : db_.ListIpMetadata(query).rows) names.push_back(row.name);
    return names;
  }

  std::vector<IpMetadataEntry> Lookup(const IpAddressKey& key) {
    auto names = db_.GetIpMetadataForAddresses({key});
    EXPECT_EQ(names.count(key), 1u);
    return names[key];
  }
};

TEST_F(AddressMetadataTest, ASecondObservationAddsHitsKeepsFirstSeenAndTakesTheRest) {
  IpMetadataRecord first = Name(V4(1), "example.com");
  first.hitCount = 3;
  first.expiresAt = 900;
  ASSERT_TRUE(db_.UpsertIpMetadata({first}));
  IpMetadataRecord second = Name(V4(1), "example.com", "dnsQuery", 60);  // older, yet it wins
  second.name = "Example.COM";
  second.confidence = 10;
  second.hitCount = 2;
  second.expiresAt = 0;
  ASSERT_TRUE(db_.UpsertIpMetadata({second}));

  const std::vector<IpMetadataEntry> entries = Lookup(V4(1));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Example.COM");
  EXPECT_EQ(entries[0].confidence, 10);
  EXPECT_EQ(entries[0].firstSeen, 100);
  EXPECT_EQ(entries[0].lastSeen, 60);
  EXPECT_EQ(entries[0].expiresAt, 0);
  EXPECT_EQ(entries[0].hitCount, 5);
  EXPECT_EQ(Sql("SELECT COUNT(*), length(address) FROM ipMetadata;"), "1|4\n");
}

TEST_F(AddressMetadataTest, HitCountsBelowOneAreStoredAsOneAndIncompleteRecordsAreSkipped) {
  IpMetadataRecord zero = Name(V4(1), "zero.example");
  zero.hitCount = 0;
  IpMetadataRecord negative = Name(V4(2), "negative.example");
  negative.hitCount = -5;
  ASSERT_TRUE(db_.UpsertIpMetadata({zero, negative}));
  EXPECT_EQ(Sql("SELECT hitCount FROM ipMetadata ORDER BY id;"), "1\n1\n");

  IpMetadataRecord family = Name(V4(3), "family.example");
  family.addressFamily = 23;
  IpMetadataRecord noType = Name(V4(3), "type.example");
  noType.recordType.clear();
  IpMetadataRecord noName = Name(V4(3), "name.example");
  noName.name.clear();
  EXPECT_FALSE(db_.UpsertIpMetadata({family, noType, noName}));
  EXPECT_FALSE(db_.UpsertIpMetadata({}));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM ipMetadata;"), "2\n");
}

TEST_F(AddressMetadataTest, TheLookupMapsEveryAskedAddressBestNameFirst) {
  IpAddressKey v6{6, {0x20, 0x01, 0x0d, 0xb8}};
  v6.address[15] = 1;
  IpMetadataRecord low = Name(V4(1), "low.example");
  low.confidence = 10;
  IpMetadataRecord newer = Name(V4(1), "newer.example", "dnsQuery", 200);
  IpMetadataRecord morehits = Name(V4(1), "hits.example");
  morehits.hitCount = 9;
  db_.UpsertIpMetadata({low, newer, morehits, Name(V4(1), "b.example"), Name(V4(1), "a.example"),
                        Name(v6, "six.example", "reverseDns")});

  const auto names = db_.GetIpMetadataForAddresses({V4(1), V4(2), IpAddressKey{23, {10, 0, 0, 1}}, v6, V4(1)});
  EXPECT_EQ(names.size(), 3u);  // the family-23 key is not answered
  std::vector<std::string> order;
  for (const IpMetadataEntry& entry : names.at(V4(1))) order.push_back(entry.name);
  EXPECT_THAT(order,
              ElementsAre("newer.example.", "hits.example.", "a.example.", "b.example.", "low.example."));
  EXPECT_THAT(names.at(V4(2)), IsEmpty());  // asked, nothing known
  ASSERT_EQ(names.at(v6).size(), 1u);
  EXPECT_EQ(names.at(v6)[0].source, "reverseDns");
  EXPECT_THAT(db_.GetIpMetadataForAddresses({}), IsEmpty());
}

TEST_F(AddressMetadataTest, PagesFollowATotalOrderWithTheDirectionOnTheKeyOnly) {
  // Equal lastSeen everywhere: only the tie-breaks order the rows.
  db_.UpsertIpMetadata({Name(V4(3), "b.example"), Name(V4(1), "b.example", "dnsCache"), Name(V4(2), "a.example"),
                        Name(V4(1), "B.example", "browser"), Name(V4(1), "c.example", "reverseDns", 300)});
  IpMetadataListQuery query;
  query.limit = 2;
  std::vector<std::string> paged;
  std::set<std::int64_t> ids;
  for (query.offset = 0; query.offset < 6; query.offset += 2) {
    for (const IpMetadataListRow& row : db_.ListIpMetadata(query).rows) {
      paged.push_back(row.name);
      ids.insert(row.id);
    }
  }
  EXPECT_THAT(paged, ElementsAre("c.example.", "a.example.", "b.example.", "B.example.", "b.example."));
  EXPECT_EQ(ids.size(), 5u);

  query.offset = 0;
  query.limit = 100;
  query.sortKey = "dnsName";
  query.ascending = false;
  // Descending name, ties still ascending by address.
  const IpMetadataPage page = db_.ListIpMetadata(query);
  ASSERT_EQ(page.rows.size(), 5u);
  EXPECT_EQ(page.rows[0].name, "c.example.");
  EXPECT_EQ(page.rows[1].address[3], 1);
  EXPECT_EQ(page.rows[3].address[3], 3);
  EXPECT_EQ(page.totalCount, 5);
  EXPECT_THAT(page.sources, ElementsAre("browser", "dnsCache", "dnsQuery", "reverseDns"));

  query.sortKey = "FirstSeen";  // not a key: sorts by lastSeen
  query.ascending = true;
  EXPECT_EQ(Names(query).back(), "c.example.");
}

TEST_F(AddressMetadataTest, TheNameFilterIsCaseSensitiveAndTheSourceFilterExact) {
  db_.UpsertIpMetadata({Name(V4(1), "mail.example.com"), Name(V4(2), "www.example.com", "browser"),
                        Name(V4(3), "Example.org", "dnsCache")});
  const struct {
    std::string name, source;
    std::vector<std::string> expected;
  } cases[] = {
      {"example", "", {"mail.example.com.", "www.example.com."}},
      {"Example", "", {"Example.org."}},
      {"EXAMPLE", "", {}},
      {"", "browser", {"www.example.com."}},
      {"", "Browser", {}},
      {"example", "dnsQuery", {"mail.example.com."}},
      {"'; DROP TABLE ipMetadata; --", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.source);
    IpMetadataListQuery query;
    query.nameFilter = c.name;
    query.sourceFilter = c.source;
    query.sortKey = "dnsName";
    query.ascending = true;
    EXPECT_EQ(Names(query), c.expected);
    EXPECT_EQ(db_.ListIpMetadata(query).totalCount, static_cast<std::int64_t>(c.expected.size()));
  }
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM ipMetadata;"), "3\n");
}

TEST_F(AddressMetadataTest, LimitsAndOffsetsOfAnySizeStayBounded) {
  db_.UpsertIpMetadata({Name(V4(1), "a.example"), Name(V4(2), "b.example"), Name(V4(3), "c.example")});
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    std::int32_t offset, limit;
    std::size_t rows;
  } cases[] = {
      {0, kMax, 3}, {-1, 2, 2}, {kMin, kMax, 3}, {kMax, kMax, 0}, {2, kMax, 1},
      {0, -1, 0},  // SQLite reads a negative limit as none at all
      {0, kMin, 0}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.limit));
    IpMetadataListQuery query;
    query.offset = c.offset;
    query.limit = c.limit;
    const IpMetadataPage page = db_.ListIpMetadata(query);
    EXPECT_EQ(page.rows.size(), c.rows);
    EXPECT_EQ(page.totalCount, 3);
  }
}

TEST_F(AddressMetadataTest, TheSummaryCountsDistinctNamesPerKindOfSource) {
  EXPECT_FALSE(db_.GetBrowserIpMetadataLastSeen().has_value());
  db_.UpsertIpMetadata({Name(V4(1), "a.example", "dnsCache"), Name(V4(1), "a.example", "dnsQuery"),
                        Name(V4(2), "a.example", "reverseDns"), Name(V4(2), "b.example", "browser", 500),
                        Name(V4(3), "b.example", "browser", 700), Name(V4(3), "c.example", "browser", 600)});
  const IpMetadataSummary summary = db_.GetIpMetadataSummary();
  EXPECT_EQ(summary.nameCount, 3);
  EXPECT_EQ(summary.addressCount, 3);
  EXPECT_EQ(summary.dnsNameCount, 1);
  EXPECT_EQ(summary.browserNameCount, 2);
  EXPECT_EQ(db_.CountBrowserIpMetadataDomains(), 2);
  EXPECT_EQ(db_.GetBrowserIpMetadataLastSeen(), std::optional<std::int64_t>(700));
}

TEST_F(AddressMetadataTest, ANameIsFreshUntilItsExpiryTime) {
  IpMetadataRecord forever = Name(V4(1), "forever.example");
  IpMetadataRecord expiring = Name(V4(2), "expiring.example");
  expiring.expiresAt = 1000;
  db_.UpsertIpMetadata({forever, expiring});
  EXPECT_TRUE(db_.HasFreshIpMetadata(V4(1), 1'000'000));
  EXPECT_TRUE(db_.HasFreshIpMetadata(V4(2), 999));
  EXPECT_FALSE(db_.HasFreshIpMetadata(V4(2), 1000));
  EXPECT_FALSE(db_.HasFreshIpMetadata(V4(3), 0));
  EXPECT_FALSE(db_.HasFreshIpMetadata(IpAddressKey{23, {10, 0, 0, 1}}, 0));
}

TEST_F(AddressMetadataTest, UserNamesAreReplacedPerSidAndEmptySidsNeverShow) {
  db_.UpsertUserNames({UserNameRecord{u"S-1-5-21-2", u"bob", 10, 11}, UserNameRecord{u"", u"nobody", 1, 1},
                       UserNameRecord{u"S-1-5-21-1", u"al\u00E9", 20, 21}});
  db_.UpsertUserNames({UserNameRecord{u"S-1-5-21-2", u"robert", 30, 31}});
  db_.UpsertUserNames({});
  Sql("INSERT INTO users(sid, name) VALUES('', 'hidden');");
  const std::vector<UserNameRecord> users = db_.GetUserNames();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].sid, u"S-1-5-21-1");
  EXPECT_EQ(users[0].name, u"al\u00E9");
  EXPECT_EQ(users[1].name, u"robert");
  EXPECT_EQ(users[1].lastLookupTime, 30);
  EXPECT_EQ(users[1].updatedTime, 31);
}

TEST_F(AddressMetadataTest, AClosedDatabaseAnswersEmpty) {
  db_.Close();
  EXPECT_FALSE(db_.UpsertIpMetadata({Name(V4(1), "a.example")}));
  EXPECT_THAT(db_.GetIpMetadataForAddresses({V4(1)}), IsEmpty());
  const IpMetadataPage page = db_.ListIpMetadata({});
  EXPECT_EQ(page.totalCount, 0);
  EXPECT_THAT(page.sources, IsEmpty());
  EXPECT_EQ(db_.GetIpMetadataSummary().nameCount, 0);
  EXPECT_EQ(db_.CountBrowserIpMetadataDomains(), 0);
  EXPECT_FALSE(db_.GetBrowserIpMetadataLastSeen().has_value());
  EXPECT_FALSE(db_.HasFreshIpMetadata(V4(1), 0));
  db_.UpsertUserNames({UserNameRecord{u"S-1", u"x", 1, 1}});
  EXPECT_THAT(db_.GetUserNames(), IsEmpty());
}

}  // namespace
}  // namespace quill
