// The address-name requests over a real database: the page query's
// defaults and limits, and the lookup's item limits, time windows, name
// de-duplication and mapped addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "address_metadata/address_name_queries.h"
#include "common/service_log.h"
#include "database/app_db.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class AddressNameQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Open(); }
  ~AddressNameQueriesTest() override {
    db_.Close();
    ServiceLog::Shutdown();
  }

  void Store(std::array<std::uint8_t, 16> address, std::string name, std::string source, std::int32_t confidence,
             std::int64_t firstSeen, std::int64_t lastSeen, std::int64_t expiresAt = 0, std::int32_t family = 4) {
    IpMetadataRecord record;
    record.addressFamily = family;
    record.address = address;
    record.normalizedName = name;
    while (!record.normalizedName.empty() && record.normalizedName.back() == '.') record.normalizedName.pop_back();
    for (char& c : record.normalizedName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    record.name = std::move(name);
    record.source = std::move(source);
    record.recordType = "A";
    record.confidence = confidence;
    record.firstSeen = firstSeen;
    record.lastSeen = lastSeen;
    record.expiresAt = expiresAt;
    db_.UpsertIpMetadata({record});
  }

  static std::string Items(std::size_t count, const std::string& ip = "10.0.0.1") {
    std::string items;
    for (std::size_t i = 0; i < count; ++i) items += (i ? ",{\"ip\":\"" : "{\"ip\":\"") + ip + "\"}";
    return "{\"items\":[" + items + "]}";
  }

  static std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "no error";
  }

  platform::TestMachine machine_;
  AppDb db_{u"C:\\ProgramData\\Tallowmere\\Quillmarrow"};
};

TEST_F(AddressNameQueriesTest, PageDefaultsAndLimits) {
  for (int i = 0; i < 3; ++i) Store({10, 0, 0, static_cast<std::uint8_t>(i)}, "n" + std::to_string(i) + ".test", i ? "dnsCache" : "browser", 50, 100, 100 + i);
  const std::string all = HandleDnsQueryIpMetadata(db_, "");
  EXPECT_THAT(all, HasSubstr("\"totalCount\":3,\"sources\":[\"browser\",\"dnsCache\"]"));
  EXPECT_LT(all.find("n2.test"), all.find("n1.test"));  // lastSeen descending
  EXPECT_THAT(HandleDnsQueryIpMetadata(db_, R"({"limit":0})"), Not(HasSubstr("n1.test")));
  EXPECT_THAT(HandleDnsQueryIpMetadata(db_, R"({"limit":0})"), HasSubstr("n2.test"));
  EXPECT_THAT(HandleDnsQueryIpMetadata(db_, R"({"offset":-5,"limit":1,"sortDirection":"asc"})"), HasSubstr("n0.test"));
  EXPECT_THAT(HandleDnsQueryIpMetadata(db_, R"({"offset":99})"), HasSubstr("\"totalCount\":3,\"sources\":[\"browser\",\"dnsCache\"],\"rows\":[]"));
  // The sources of the whole table, whatever the filter.
  EXPECT_THAT(HandleDnsQueryIpMetadata(db_, R"({"source":"browser"})"),
              HasSubstr("\"totalCount\":1,\"sources\":[\"browser\",\"dnsCache\"]"));
  EXPECT_THAT(HandleDnsQueryIpMetadata(db_, R"({"source":"all"})"), HasSubstr("\"totalCount\":3"));
  EXPECT_THAT(HandleDnsQueryIpMetadata(db_, R"({"nameFilter":"N1.TEST."})"), HasSubstr("\"totalCount\":1"));
  EXPECT_THAT(HandleDnsQueryIpMetadata(db_, R"({"nameFilter":"N1.TEST."})"),
              HasSubstr("\"dnsName\":\"n1.test\",\"ipAddress\":\"10.0.0.1\",\"addressFamily\":4"));
}

TEST_F(AddressNameQueriesTest, LookupItemLimits) {
  EXPECT_THAT(HandleDnsLookupIpNames(db_, Items(256)), HasSubstr("\"ip\":\"10.0.0.1\""));
  EXPECT_EQ(ErrorOf([&] { HandleDnsLookupIpNames(db_, Items(257)); }), "items must list at most 256 addresses.");
  EXPECT_EQ(ErrorOf([&] { HandleDnsLookupIpNames(db_, "{}"); }), "items must list at most 256 addresses.");
  EXPECT_EQ(ErrorOf([&] { HandleDnsLookupIpNames(db_, R"({"items":[{"ip":"10.0.0.1"},{"ip":"nope"}]})"); }),
            "Each item needs a valid IP address.");
  EXPECT_EQ(HandleDnsLookupIpNames(db_, R"({"items":[]})"), "{\"items\":[]}");
}

TEST_F(AddressNameQueriesTest, LookupWindowsAndNames) {
  Store({10, 0, 0, 1}, "early.test", "dnsQuery", 92, 1000, 1000, 1300);
  Store({10, 0, 0, 1}, "Best.Test.", "browser", 95, 5000, 5000);
  Store({10, 0, 0, 1}, "best.test", "dnsCache", 90, 5000, 5000);
  // Without a time, every name, each once, best first.
  EXPECT_EQ(HandleDnsLookupIpNames(db_, R"({"items":[{"ip":"10.0.0.1"}]})"),
            "{\"items\":[{\"ip\":\"10.0.0.1\",\"names\":[{\"name\":\"Best.Test.\",\"source\":\"browser\","
            "\"recordType\":\"A\"},{\"name\":\"early.test\",\"source\":\"dnsQuery\",\"recordType\":\"A\"}]}]}");
  // A window ending more than 300 s before a row begins does not get it;
  // a row's expiry counts as its end.
  const std::string window = HandleDnsLookupIpNames(db_, R"({"items":[{"ip":"10.0.0.1","firstSeen":1500,"lastSeen":1600}]})");
  EXPECT_THAT(window, HasSubstr("early.test"));
  EXPECT_THAT(window, Not(HasSubstr("Best")));
  EXPECT_THAT(HandleDnsLookupIpNames(db_, R"({"items":[{"ip":"10.0.0.1","firstSeen":1700,"lastSeen":1800}]})"),
              Not(HasSubstr("early.test")));
}

TEST_F(AddressNameQueriesTest, AtMostEightNamesAndTheIpTextEchoed) {
  const std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB};
  for (int i = 0; i < 12; ++i) Store(v6, "n" + std::to_string(i) + ".test", "dnsQuery", 50, 100, 100, 0, 6);
  const std::string reply = HandleDnsLookupIpNames(db_, R"({"items":[{"ip":"2001:DB8::AB"}]})");
  EXPECT_THAT(reply, HasSubstr("\"ip\":\"2001:DB8::AB\""));
  std::size_t names = 0;
  for (std::size_t at = 0; (at = reply.find("\"name\":", at)) != std::string::npos; ++at) ++names;
  EXPECT_EQ(names, 8u);
}

TEST_F(AddressNameQueriesTest, MappedAddressFindsTheIpv4Names) {
  Store({192, 0, 2, 7}, "m.test", "dnsQuery", 92, 100, 100);
  EXPECT_THAT(HandleDnsLookupIpNames(db_, R"({"items":[{"ip":"::ffff:192.0.2.7"}]})"),
              HasSubstr("\"ip\":\"::ffff:192.0.2.7\",\"names\":[{\"name\":\"m.test\""));
}

}  // namespace
}  // namespace quill
