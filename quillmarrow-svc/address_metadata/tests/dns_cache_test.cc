// The DNS client cache: the alias rules of the records, and the WMI read
// with a failure at each step and the enumerator's time-out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "address_metadata/dns_cache_reader.h"
#include "address_metadata/dns_cache_records.h"
#include "platform/error.h"
#include "platform/wmi.h"

namespace quill {
namespace {

namespace pf = platform;
constexpr std::int64_t kCacheNow = 1767225600;

struct Row {
  std::string name;
  std::string type;
  int confidence;
  std::int64_t expiresIn;
};

std::vector<Row> Rows(const std::vector<DnsClientCacheEntry>& entries) {
  std::vector<Row> rows;
  for (const IpMetadataRecord& record : DnsCacheEntriesToRecords(entries, kCacheNow)) {
    EXPECT_EQ(record.source, "dnsCache");
    rows.push_back(Row{record.name, record.recordType, record.confidence, record.expiresAt - kCacheNow});
  }
  return rows;
}

MATCHER_P4(IsRow, name, type, confidence, expiresIn, "") {
  return arg.name == name && arg.type == type && arg.confidence == confidence && arg.expiresIn == expiresIn;
}

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(DnsCacheRecordsTest, AddressEntriesAndTheirStatus) {
  EXPECT_THAT(Rows({{"a.test", "10.0.0.1", 1, 0, 300}}), ElementsAre(IsRow("a.test", "A", 90, 300)));
  EXPECT_THAT(Rows({{"a.test", "2001:db8::1", 28, 0, 60}}), ElementsAre(IsRow("a.test", "AAAA", 90, 60)));
  EXPECT_THAT(Rows({{"a.test", "10.0.0.1", 1, 9003, 300}}), IsEmpty());
  EXPECT_THAT(Rows({{"a.test", "", 1, 0, 300}}), IsEmpty());
  EXPECT_THAT(Rows({{"a.test", "0.0.0.0", 1, 0, 300}}), IsEmpty());
  EXPECT_THAT(Rows({{"a.test", "not an address", 1, 0, 300}}), IsEmpty());
  EXPECT_THAT(Rows({{"a.test", "10.0.0.1", 15, 0, 300}}), IsEmpty());
  EXPECT_THAT(Rows({{"bad\x01.test", "10.0.0.1", 1, 0, 300}}), IsEmpty());
}

TEST(DnsCacheRecordsTest, AliasRulesFollowOneLevel) {
  // Two addresses of the target give two alias records; the TTL is the
  // smaller one, the alias's only when it is not 0.
  EXPECT_THAT(Rows({{"t.test", "10.0.0.1", 1, 0, 300},
                    {"t.test", "10.0.0.2", 1, 0, 300},
                    {"alias.test", "T.test.", 5, 0, 30}}),
              ElementsAre(IsRow("t.test", "A", 90, 300), IsRow("t.test", "A", 90, 300),
                          IsRow("alias.test", "CNAME", 85, 30), IsRow("alias.test", "CNAME", 85, 30)));
  EXPECT_THAT(Rows({{"alias.test", "t.test", 5, 0, 0}, {"t.test", "10.0.0.1", 1, 0, 300}}),
              ElementsAre(IsRow("t.test", "A", 90, 300), IsRow("alias.test", "CNAME", 85, 300)));
  EXPECT_THAT(Rows({{"t.test", "10.0.0.1", 1, 0, 300}, {"alias.test", "t.test", 5, 0, 600}}),
              ElementsAre(IsRow("t.test", "A", 90, 300), IsRow("alias.test", "CNAME", 85, 300)));
  // A target missing from the cache, and an alias of an alias.
  EXPECT_THAT(Rows({{"alias.test", "gone.test", 5, 0, 30}}), IsEmpty());
  EXPECT_THAT(Rows({{"t.test", "10.0.0.1", 1, 0, 300},
                    {"a1.test", "t.test", 5, 0, 0},
                    {"a2.test", "a1.test", 5, 0, 0}}),
              ElementsAre(IsRow("t.test", "A", 90, 300), IsRow("a1.test", "CNAME", 85, 300)));
}

TEST(DnsCacheRecordsTest, MappedAddressEntryIsFiledAsIpv4) {
  const auto records = DnsCacheEntriesToRecords({{"m.test", "::ffff:10.1.2.3", 28, 0, 300}}, kCacheNow);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].addressFamily, 4);
  EXPECT_EQ(records[0].recordType, "A");
}

class DnsCacheReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pf::Succeeded(pf::CoInitializeEx(pf::ComApartment::Multithreaded))); }
  void TearDown() override { pf::CoUninitialize(); }

  std::string FailureText() {
    try {
      ReadDnsClientCache();
    } catch (const pf::HresultError& error) {
      return error.what();
    }
    return "no failure";
  }

  pf::ScopedDnsClientCache cache_{{pf::DnsCacheInstance(u"a.test", u"10.0.0.1", 1, 0, 300),
                                   pf::DnsCacheInstance(u"", u"10.0.0.2", 1, 0, 300),
                                   pf::DnsCacheInstance(u"b.test", u"10.0.0.3", 1, 0, 60)}};
};

TEST_F(DnsCacheReaderTest, ReadsEveryNamedInstance) {
  const auto entries = ReadDnsClientCache();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.test");
  EXPECT_EQ(entries[1].data, "10.0.0.3");
  EXPECT_EQ(entries[1].timeToLive, 60u);
  EXPECT_EQ(cache_.Queries(), 1u);
}

TEST_F(DnsCacheReaderTest, PropertiesOfOtherTypesReadAsEmptyOrZero) {
  auto odd = pf::DnsCacheInstance(u"c.test", u"10.0.0.4", 1, 0, 300);
  odd[u"Status"] = pf::Variant::Integer(pf::Variant::Type::Int64, 7);  // not a type read as a number
  odd[u"TimeToLive"] = pf::Variant::Text(u"300");
  auto nameless = pf::DnsCacheInstance(u"d.test", u"10.0.0.5", 1, 0, 300);
  nameless[u"Name"] = pf::Variant::Integer(pf::Variant::Type::Int32, 5);
  cache_.Replace({odd, nameless});
  const auto entries = ReadDnsClientCache();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, 0);
  EXPECT_EQ(entries[0].timeToLive, 0u);
}

TEST_F(DnsCacheReaderTest, EachFailingStepRaisesItsText) {
  const std::pair<pf::WmiStep, const char*> steps[] = {
      {pf::WmiStep::CreateLocator, "Failed to create WMI locator"},
      {pf::WmiStep::ConnectServer, "Failed to connect to DNS client CIM namespace"},
      {pf::WmiStep::SetProxyBlanket, "Failed to configure DNS client CIM proxy security"},
      {pf::WmiStep::ExecQuery, "Failed to query DNS client cache"},
      {pf::WmiStep::Next, "Failed to enumerate DNS client cache"},
  };
  for (const auto& [step, text] : steps) {
    SCOPED_TRACE(text);
    cache_.FailStep(step, pf::WBEM_E_FAILED);
    EXPECT_EQ(FailureText(), text);
    cache_.FailStep(step, pf::S_OK);
  }
}

TEST_F(DnsCacheReaderTest, TimeOutEndsTheReadWithWhatCameBefore) {
  cache_.TimeOutAfter(1);
  const auto entries = ReadDnsClientCache();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "a.test");
}

}  // namespace
}  // namespace quill
