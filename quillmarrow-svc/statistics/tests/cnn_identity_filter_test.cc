// The connection identity filter: reading it from a request, its key and
// JSON echo, and which rows it matches.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "statistics/cnn_identity_filter.h"

namespace quill {
namespace {

struct ParseCase {
  const char* request;
  CnnFilterKind kind;
  const char* key;
  const char* json;
};

const ParseCase kParseCases[] = {
    {R"({"filter":{"appId":42}})", CnnFilterKind::AppId, "appId:42", R"({"appId":42})"},
    {R"({"filter":{"appId":-3}})", CnnFilterKind::AppId, "appId:-3", R"({"appId":-3})"},
    {R"({"filter":{"userSid":"S-1-5-21-7-8-9-1001"}})", CnnFilterKind::UserSid, "userSid:S-1-5-21-7-8-9-1001",
     R"({"userSid":"S-1-5-21-7-8-9-1001"})"},
    // The key keeps the text as it is, the JSON escapes it.
    {R"({"filter":{"userSid":"a\"b\\c"}})", CnnFilterKind::UserSid, R"(userSid:a"b\c)", R"({"userSid":"a\"b\\c"})"},
    {R"({"filter":{"remoteAddress":"192.168.1.10"}})", CnnFilterKind::RemoteAddress, "remoteAddress:192.168.1.10",
     R"({"remoteAddress":"192.168.1.10"})"},
    {R"({"filter":{"remoteAddress":"2001:DB8::1"}})", CnnFilterKind::RemoteAddress, "remoteAddress:2001:DB8::1",
     R"({"remoteAddress":"2001:DB8::1"})"},
    {R"({"filter":{"remotePort":443,"protocol":6}})", CnnFilterKind::RemotePort, "remotePort:443:protocol:6",
     R"({"remotePort":443,"protocol":6})"},
    {R"({"filter":{"remotePort":443}})", CnnFilterKind::RemotePort, "remotePort:443", R"({"remotePort":443})"},
    {R"({"filter":{"localPort":53,"protocol":17}})", CnnFilterKind::LocalPort, "localPort:53:protocol:17",
     R"({"localPort":53,"protocol":17})"},
    {R"({"filter":{"localPort":3389}})", CnnFilterKind::LocalPort, "localPort:3389", R"({"localPort":3389})"},
    {R"({"filter":{"protocol":17}})", CnnFilterKind::Protocol, "protocol:17", R"({"protocol":17})"},
    // Out-of-range numbers are clamped into the port and protocol ranges.
    {R"({"filter":{"remotePort":70000}})", CnnFilterKind::RemotePort, "remotePort:65535", R"({"remotePort":65535})"},
    {R"({"filter":{"remotePort":-1}})", CnnFilterKind::RemotePort, "remotePort:0", R"({"remotePort":0})"},
    {R"({"filter":{"localPort":80,"protocol":300}})", CnnFilterKind::LocalPort, "localPort:80:protocol:255",
     R"({"localPort":80,"protocol":255})"},
    {R"({"filter":{"protocol":-5}})", CnnFilterKind::Protocol, "protocol:0", R"({"protocol":0})"},
    // Only the object after the first "filter" key counts.
    {R"({"appId":9,"filter":{"protocol":1},"other":{"appId":2}})", CnnFilterKind::Protocol, "protocol:1",
     R"({"protocol":1})"},
};

TEST(CnnIdentityFilterTest, EachCriterionGivesItsKindKeyAndJson) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.request);
    const std::optional<CnnIdentityFilter> filter = ParseCnnIdentityFilter(c.request);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->kind, c.kind);
    EXPECT_EQ(filter->ToKey(), c.key);
    EXPECT_EQ(CnnIdentityFilterToJson(*filter), c.json);
  }
}

TEST(CnnIdentityFilterTest, NoCriterionGivesNoFilter) {
  for (const char* request : {"{}", R"({"appId":4})", R"({"filter":{}})", R"({"filter":{"name":"x"}})",
                              R"({"filter":null})", R"({"filter":{"appId":"4"}})"}) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(ParseCnnIdentityFilter(request).has_value());
  }
}

TEST(CnnIdentityFilterTest, TwoCriteriaAreRefused) {
  for (const char* request : {R"({"filter":{"appId":5,"protocol":6}})", R"({"filter":{"remotePort":80,"localPort":80}})",
                              R"({"filter":{"userSid":"S-1-5-18","remoteAddress":"10.0.0.1"}})"}) {
    SCOPED_TRACE(request);
    try {
      ParseCnnIdentityFilter(request);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "CNN identity filter requires exactly one filter field.");
    }
  }
}

// An outbound TCP row from 10.0.0.5:50000 to 192.168.1.10:443 of identity 7
// (application 70) by S-1-5-21-7-8-9-1001.
CnnStatsRow OutboundRow() {
  CnnStatsRow row;
  row.appIdentityId = 7;
  row.appId = 70;
  row.userSid = u"S-1-5-21-7-8-9-1001";
  row.direction = 1;
  row.zone = 0;
  row.addressFamily = 4;
  row.protocol = 6;
  row.localAddr = {10, 0, 0, 5};
  row.remoteAddr = {192, 168, 1, 10};
  row.localPort = 50000;
  row.remotePort = 443;
  row.outboundBytes = 100;
  return row;
}

struct MatchCase {
  const char* name;
  const char* request;
  std::function<void(CnnStatsRow&)> edit;
  bool matches;
};

const auto kAsIs = [](CnnStatsRow&) {};
const auto kInbound = [](CnnStatsRow& row) { row.direction = 0; };

const MatchCase kMatchCases[] = {
    {"identity id", R"({"filter":{"appId":7}})", kAsIs, true},
    {"application id is not the identity", R"({"filter":{"appId":70}})", kAsIs, false},
    {"same SID", R"({"filter":{"userSid":"S-1-5-21-7-8-9-1001"}})", kAsIs, true},
    {"SID differs in case", R"({"filter":{"userSid":"s-1-5-21-7-8-9-1001"}})", kAsIs, false},
    {"SID is a prefix", R"({"filter":{"userSid":"S-1-5-21-7-8-9-100"}})", kAsIs, false},
    {"empty SID matches a row without one", R"({"filter":{"userSid":""}})",
     [](CnnStatsRow& row) { row.userSid.clear(); }, true},
    {"remote port outbound", R"({"filter":{"remotePort":443}})", kAsIs, true},
    {"remote port never inbound", R"({"filter":{"remotePort":443}})", kInbound, false},
    {"remote port with its protocol", R"({"filter":{"remotePort":443,"protocol":6}})", kAsIs, true},
    {"remote port with another protocol", R"({"filter":{"remotePort":443,"protocol":17}})", kAsIs, false},
    {"remote port is not the local one", R"({"filter":{"remotePort":50000}})", kAsIs, false},
    {"local port never outbound", R"({"filter":{"localPort":50000}})", kAsIs, false},
    {"local port inbound", R"({"filter":{"localPort":50000}})", kInbound, true},
    {"local port inbound with another protocol", R"({"filter":{"localPort":50000,"protocol":17}})", kInbound, false},
    {"protocol", R"({"filter":{"protocol":6}})", kAsIs, true},
    {"other protocol", R"({"filter":{"protocol":17}})", kAsIs, false},
    {"IPv4 address", R"({"filter":{"remoteAddress":"192.168.1.10"}})", kAsIs, true},
    {"IPv4 address is not the local one", R"({"filter":{"remoteAddress":"10.0.0.5"}})", kAsIs, false},
    {"same bytes of another family", R"({"filter":{"remoteAddress":"192.168.1.10"}})",
     [](CnnStatsRow& row) { row.addressFamily = 6; }, false},
    {"IPv6 address in another spelling", R"({"filter":{"remoteAddress":"2001:0db8:0:0::1"}})",
     [](CnnStatsRow& row) {
       row.addressFamily = 6;
       row.remoteAddr = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
     },
     true},
    {"host name", R"({"filter":{"remoteAddress":"printer.local"}})", kAsIs, false},
    // A text that is no address compares with the row's formatted address.
    {"text equal to the formatted address", R"({"filter":{"remoteAddress":"<invalid>"}})",
     [](CnnStatsRow& row) { row.addressFamily = 0; }, true},
};

TEST(CnnIdentityFilterTest, MatchesTheRowsOfItsCriterionOnly) {
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(c.name);
    const std::optional<CnnIdentityFilter> filter = ParseCnnIdentityFilter(c.request);
    ASSERT_TRUE(filter.has_value());
    CnnStatsRow row = OutboundRow();
    c.edit(row);
    EXPECT_EQ(filter->Matches(ViewOf(row)), c.matches);
  }
}

}  // namespace
}  // namespace quill
