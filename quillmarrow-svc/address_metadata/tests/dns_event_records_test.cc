// Completed-query events into records: the case table of the event rules,
// the user-data parser's bounds and the address texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "address_metadata/dns_event_records.h"
#include "platform/dns_client_events.h"

namespace quill {
namespace {

constexpr std::int64_t kEventNow = 1767225600;

struct EventCase {
  const char* label;
  std::u16string queryName;
  std::uint32_t queryType;
  std::uint64_t options;
  std::uint32_t status;
  std::u16string results;
  std::vector<std::tuple<std::string, std::string, std::string, int, int>> records;  // name, normalized, type, confidence, family
};

std::vector<EventCase> Cases() {
  return {
      {"capitals and trailing dot kept in name", u"WWW.Example.COM.", 1, 0, 0, u"93.184.216.34;",
       {{"WWW.Example.COM.", "www.example.com", "A", 92, 4}}},
      {"white space around the name is trimmed", u"  host.test \t", 28, 0, 0, u" 2001:db8::1 ;",
       {{"host.test", "host.test", "AAAA", 92, 6}}},
      {"cname gives the alias and the target", u"alias.test", 1, 0, 0, u"type: 5 target.test;10.0.0.1;",
       {{"alias.test", "alias.test", "CNAME", 92, 4}, {"target.test", "target.test", "A", 90, 4}}},
      {"cname equal to the name after normalisation", u"Same.Test", 1, 0, 0, u"type:5 same.test.;10.0.0.1",
       {{"Same.Test", "same.test", "A", 92, 4}}},
      {"cname of another type number is not a cname", u"a.test", 1, 0, 0, u"type: 28 other.test;10.0.0.2",
       {{"a.test", "a.test", "A", 92, 4}}},
      {"ipv4-mapped address gives an ipv4 record", u"m.test", 28, 0, 0, u"::ffff:192.0.2.7;",
       {{"m.test", "m.test", "A", 92, 4}}},
      {"unspecified addresses give nothing", u"z.test", 1, 0, 0, u"0.0.0.0;::;", {}},
      {"failed query", u"f.test", 1, 0, 9003, u"10.0.0.1;", {}},
      {"other query type", u"mx.test", 15, 0, 0, u"10.0.0.1;", {}},
      {"no wire query", u"c.test", 1, 0x10, 0, u"10.0.0.1;", {}},
      {"name that is an address literal", u"10.1.2.3", 1, 0, 0, u"10.1.2.3;", {}},
      {"name of dots only", u"...", 1, 0, 0, u"10.0.0.1;", {}},
      {"name with a control character is not stored", u"bad\u0007name.test", 1, 0, 0, u"10.0.0.1;", {}},
      {"lone surrogate in the name is not stored", std::u16string(u"x") + char16_t(0xD800) + u".test", 1, 0, 0,
       u"10.0.0.1;", {}},
      {"name above 253 bytes", std::u16string(254, u'a'), 1, 0, 0, u"10.0.0.1;", {}},
      {"garbage pieces are skipped", u"g.test", 1, 0, 0, u"junk;;type:;10.0.0.9;999.1.1.1",
       {{"g.test", "g.test", "A", 92, 4}}},
  };
}

TEST(DnsEventRecordsTest, EventCasesGiveTheirRecords) {
  for (const EventCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    const DnsQueryCompletedEvent event{c.queryName, c.queryType, c.options, c.status, c.results};
    const std::vector<IpMetadataRecord> records = DnsQueryEventToRecords(event, kEventNow);
    ASSERT_EQ(records.size(), c.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& [name, normalized, type, confidence, family] = c.records[i];
      EXPECT_EQ(records[i].name, name);
      EXPECT_EQ(records[i].normalizedName, normalized);
      EXPECT_EQ(records[i].recordType, type);
      EXPECT_EQ(records[i].confidence, confidence);
      EXPECT_EQ(records[i].addressFamily, family);
      EXPECT_EQ(records[i].source, "dnsQuery");
      EXPECT_EQ(records[i].firstSeen, kEventNow);
      EXPECT_EQ(records[i].expiresAt, kEventNow + 300);
      EXPECT_EQ(records[i].hitCount, 1);
    }
  }
}

TEST(DnsEventRecordsTest, MappedAddressIsStoredUnderItsIpv4Key) {
  const auto records =
      DnsQueryEventToRecords(DnsQueryCompletedEvent{u"m.test", 28, 0, 0, u"::ffff:192.0.2.7"}, kEventNow);
  ASSERT_EQ(records.size(), 1u);
  const std::array<std::uint8_t, 16> expected{192, 0, 2, 7};
  EXPECT_EQ(records[0].address, expected);
}

TEST(DnsEventRecordsTest, TheSixtyFifthAddressIsIgnored) {
  std::u16string results;
  for (int i = 1; i <= 65; ++i) {
    for (const char c : "10.0.1." + std::to_string(i) + ";") results += static_cast<char16_t>(c);
  }
  const auto records = DnsQueryEventToRecords(DnsQueryCompletedEvent{u"many.test", 1, 0, 0, results}, kEventNow);
  ASSERT_EQ(records.size(), 64u);
  EXPECT_EQ(records.back().address[3], 64);
}

TEST(DnsEventRecordsTest, UserDataRoundTripsThroughTheParser) {
  const platform::DnsQueryCompletedFields fields{u"a.test", 28, 0x20, 5, u"::1;"};
  const auto parsed = ParseDnsQueryCompletedEvent(platform::BuildDnsQueryCompletedUserData(fields));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->queryName, u"a.test");
  EXPECT_EQ(parsed->queryType, 28u);
  EXPECT_EQ(parsed->queryOptions, 0x20u);
  EXPECT_EQ(parsed->queryStatus, 5u);
  EXPECT_EQ(parsed->queryResults, u"::1;");
}

TEST(DnsEventRecordsTest, EveryCutOfTheUserDataIsMalformed) {
  const std::vector<std::uint8_t> whole =
      platform::BuildDnsQueryCompletedUserData(platform::DnsQueryCompletedFields{u"ab", 1, 0, 0, u"1.2.3.4"});
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(ParseDnsQueryCompletedEvent(std::span(whole.data(), length)));
  }
  EXPECT_TRUE(ParseDnsQueryCompletedEvent(whole));
}

TEST(DnsEventRecordsTest, WideAddressTexts) {
  EXPECT_EQ(ParseWideIpAddress(u"1.2.3.4")->addressFamily, 4);
  EXPECT_EQ(ParseWideIpAddress(u"fe80::1")->addressFamily, 6);
  EXPECT_EQ(ParseWideIpAddress(u"::ffff:1.2.3.4")->addressFamily, 4);
  EXPECT_FALSE(ParseWideIpAddress(u"1.2.3"));
  EXPECT_FALSE(ParseWideIpAddress(u"\u0661.2.3.4"));  // a non-ASCII digit
  EXPECT_FALSE(ParseWideIpAddress(u""));
}

}  // namespace
}  // namespace quill
