// "stats.get_cnn_breakdown" on a running runtime over a scripted driver:
// the zones, sums of stored and tracked rows counted once, the report
// cache within a second and its rebuild after one, and bad parameters.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "database/ip_metadata_record.h"
#include "requests/statistics_requests.h"
#include "requests/tests/cnn_traffic_fixture.h"

namespace quill::testing {
namespace {

constexpr char kBuiltStatsReport[] = "Built CNN stats report;";

class CnnBreakdownRequestTest : public CnnTrafficTest {
 protected:
  std::string Ask(const std::string& json) {
    return ServeStatisticsRequest(*runtime_, StatisticsRequest::StatsGetCnnBreakdown, json)
        .value_or(StatisticsReply{})
        .message;
  }
  std::size_t Builds() { return (*log_)->Count(kBuiltStatsReport); }

  // The row of one remote address as the reply writes it.
  static std::string AddressRow(const char* address, std::uint64_t received, std::uint64_t sent) {
    return fmt::format(R"({{"key":"{0}","label":"{0}","receivedBytes":{1},"sentBytes":{2},"remoteAddress":"{0}"}})",
                       address, received, sent);
  }
  static std::string Reply(const char* breakdown, std::size_t totalCount, const std::string& rows) {
    // 2026-01-01 in UTC: the test clock's local time.
    return fmt::format(
        R"({{"breakdown":"{}","period":"today","periodStart":1767225600,"periodEndExclusive":1767312000,)"
        R"("totalCount":{},"rows":[{}]}})",
        breakdown, totalCount, rows);
  }
};

TEST_F(CnnBreakdownRequestTest, TheZoneIsTheInternetUnlessTheRequestNamesAnother) {
  StartWithFlows();
  const std::string local = AddressRow("10.0.0.1", 100, 200);
  const std::string internet = AddressRow("93.184.216.34", 1000, 2000);
  const struct {
    const char* zone;
    std::string reply;
  } cases[] = {
      {"", Reply("remoteIps", 1, internet)},
      {R"(,"zone":"internet")", Reply("remoteIps", 1, internet)},
      {R"(,"zone":"lan")", Reply("remoteIps", 1, internet)},
      {R"(,"zone":"localNetwork")", Reply("remoteIps", 1, local)},
      {R"(,"zone":"all")", Reply("remoteIps", 2, internet + "," + local)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    EXPECT_EQ(Ask(std::string("{") + kToday + c.zone + "}"), c.reply);
  }
}

TEST_F(CnnBreakdownRequestTest, WithinASecondTheCachedReportAnswersAndAfterItTheNewTrafficIsCounted) {
  StartWithFlows();
  const std::string request = std::string("{") + kToday + R"(,"breakdown":"bogus"})";
  EXPECT_EQ(Ask(request), Reply("bogus", 1, AddressRow("93.184.216.34", 1000, 2000)));
  EXPECT_NE(Ask(std::string("{") + kToday + R"(,"breakdown":"remotePorts","mode":"sent"})").find("\"key\":\"tcp:443\""),
            std::string::npos);
  EXPECT_EQ(Builds(), 1u);

  driver_.AddFlowBytes(kInternetFlow, 5, 6);
  clock_.Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(Ask(request), Reply("bogus", 1, AddressRow("93.184.216.34", 1000, 2000)));
  EXPECT_EQ(Builds(), 1u);

  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(Ask(request), Reply("bogus", 1, AddressRow("93.184.216.34", 1005, 2006)));
  EXPECT_EQ(Builds(), 2u);
}

TEST_F(CnnBreakdownRequestTest, ARemoteAddressIsLabelledByItsBestStoredNameThatHasNotExpired) {
  StartWithFlows();
  auto name = [](const char* text, std::int32_t confidence, std::int64_t expiresAt) {
    return IpMetadataRecord{.addressFamily = 4, .address = {93, 184, 216, 34}, .name = text,
                            .normalizedName = text, .source = "dnsQuery", .recordType = "A",
                            .confidence = confidence, .firstSeen = k12h05 - 60, .lastSeen = k12h05 - 60,
                            .expiresAt = expiresAt};
  };
  ASSERT_TRUE(runtime_->Database().UpsertIpMetadata(
      {name("expired.example", 90, k12h05 - 1), name("cdn.example", 50, 0)}));
  EXPECT_EQ(Ask(std::string("{") + kToday + "}"),
            Reply("remoteIps", 1,
                  R"({"key":"93.184.216.34","label":"cdn.example","receivedBytes":1000,"sentBytes":2000,)"
                  R"("remoteAddress":"93.184.216.34","remoteName":"cdn.example","remoteNameSource":"dnsQuery",)"
                  R"("remoteNameConfidence":50,"remoteNames":["expired.example","cdn.example"]})"));
}

TEST_F(CnnBreakdownRequestTest, ThePipeMethodAnswersAndRefreshedUserNamesDropTheCachedReport) {
  StartWithFlows();
  const std::string request = std::string("{") + kToday + "}";
  const ui::Envelope first = Dispatch("stats.get_cnn_breakdown", request);
  EXPECT_TRUE(first.success);
  EXPECT_EQ(first.message, Reply("remoteIps", 1, AddressRow("93.184.216.34", 1000, 2000)));
  EXPECT_TRUE(Dispatch("stats.get_cnn_breakdown", request).success);
  EXPECT_EQ(Builds(), 1u);
  EXPECT_TRUE(Dispatch("users.refresh_names", "{}").success);
  EXPECT_TRUE(Dispatch("stats.get_cnn_breakdown", request).success);
  EXPECT_EQ(Builds(), 2u);
}

TEST_F(CnnBreakdownRequestTest, WithoutConnectionHistoryTheReportIsReusedAtAnyInterval) {
  StartWithFlows("cnnStatsEnabled: false\n");
  const std::string request = std::string("{") + kToday + "}";
  EXPECT_EQ(Ask(request), Reply("remoteIps", 0, ""));
  clock_.Advance(std::chrono::seconds(20));
  EXPECT_EQ(Ask(request), Reply("remoteIps", 0, ""));
  EXPECT_EQ(Builds(), 1u);
}

TEST_F(CnnBreakdownRequestTest, AFilterWithTwoCriteriaFailsBeforeAnyWork) {
  StartWithFlows();
  try {
    Ask(R"({"filter":{"appId":1,"localPort":443}})");
    FAIL() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "CNN identity filter requires exactly one filter field.");
  }
  EXPECT_EQ(Builds(), 0u);
}

}  // namespace
}  // namespace quill::testing
