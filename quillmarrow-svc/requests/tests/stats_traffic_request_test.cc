// "stats.get_traffic_stats" on a running runtime over a scripted driver:
// the deltas folded in when asked, the zones, the listed applications, the
// connection filter, the "all" years and bad parameters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "database/app_db.h"
#include "host/tests/running_statistics_fixture.h"
#include "requests/statistics_requests.h"
#include "ui/envelope.h"

namespace quill::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::int64_t kJan1 = 1767225600;   // 2026-01-01 00:00 UTC
constexpr std::int64_t kLocalOffset = 7200;  // the test clock's local time is UTC+2

const ScriptedFlow kOneToInternet{
    .flowId = 7, .appId = 1, .flags = QUILL_FLOW_INTERNET, .remoteAddress = {93, 184, 216, 34}};
const ScriptedFlow kTwoToInternet{
    .flowId = 8, .appId = 2, .flags = QUILL_FLOW_INTERNET, .remoteAddress = {93, 184, 216, 35}, .remotePort = 80};

class TrafficStatsRequestTest : public RunningStatisticsTest {
 protected:
  TrafficStatsRequestTest()
      : RunningStatisticsTest({u"\\Device\\HarddiskVolume3\\Apps\\one.exe",
                               u"\\Device\\HarddiskVolume3\\Apps\\two.exe",
                               u"\\Device\\HarddiskVolume3\\Apps\\three.exe",
                               u"\\Device\\HarddiskVolume3\\Apps\\four.exe"}) {}

  // Runs the service until its first sweep (12:05:00.5 UTC) is done.
  void Start() {
    clock_.SetLocalOffsetSeconds(kLocalOffset);
    ASSERT_NO_FATAL_FAILURE(StartStatistics());
    Advance(1);
  }

  std::string Ask(const std::string& json) {
    return ServeStatisticsRequest(*runtime_, StatisticsRequest::StatsGetTrafficStats, json)
        .value_or(StatisticsReply{})
        .message;
  }

  // The "stats" object of a reply.
  static std::string Stats(const std::string& reply) {
    const std::size_t start = reply.find("\"stats\":");
    const std::size_t end = reply.find(",\"breakdownCounts\":");
    if (start == std::string::npos || end == std::string::npos) return reply;
    return reply.substr(start + 8, end - start - 8);
  }
  static std::string Totals(std::uint64_t received, std::uint64_t sent, std::size_t appCount) {
    return fmt::format(R"({{"receivedBytes":{},"sentBytes":{},"appCount":{},)", received, sent, appCount);
  }
  // two.exe as the reply lists it, before its metadata is resolved.
  std::string TwoExe(std::uint64_t received, std::uint64_t sent) {
    std::int64_t appId = 0;
    for (const DriverAppIdentity& app : runtime_->Device().GetKnownApps()) {
      if (app.appId == 2) appId = app.appDbId;
    }
    return fmt::format(
        R"({{"appId":{0},"appIdentityId":{0},"canonicalAppId":{1},"identityKind":"path",)"
        R"("identityKey":"sid:|path:c:\\apps\\two.exe","memberCount":1,"name":"two.exe",)"
        R"("path":"C:\\Apps\\two.exe","displayName":"","companyName":"","productName":"","description":"",)"
        R"("iconToken":"default:win32","metadataStatus":"pending","metadataRevision":0,"iconRevision":0,)"
        R"("receivedBytes":{2},"sentBytes":{3}}})",
        IdentityOf(2), appId, received, sent);
  }
  // The names of the listed applications, in the reply's order.
  static std::vector<std::string> Names(const std::string& reply) {
    std::vector<std::string> names;
    for (std::size_t at = reply.find("\"name\":\""); at != std::string::npos; at = reply.find("\"name\":\"", at)) {
      at += 8;
      names.push_back(reply.substr(at, reply.find('"', at) - at));
    }
    return names;
  }
  std::int64_t IdentityOf(std::uint32_t driverAppId) {
    for (const DriverAppIdentity& app : runtime_->Device().GetKnownApps()) {
      if (app.appId == driverAppId) return app.appIdentityDbId;
    }
    return 0;
  }
};

TEST_F(TrafficStatsRequestTest, TheNamedPeriodIsResolvedInLocalTimeAndMisorderedBoundsAreIgnored) {
  Start();
  const std::int64_t localMidnight = kJan1 - kLocalOffset;  // 12:05 UTC is 14:05 local
  const struct {
    const char* request;
    const char* header;
  } cases[] = {
      {R"({"period":"last24Hours"})", R"("period":"last24Hours","zone":"internet","periodStart":{},)"
                                      R"("periodEndExclusive":{},"bucketSeconds":3600,"bucketMode":"fixed")"},
      {R"({"period":"nextWeek","periodStart":200,"periodEndExclusive":100,"bucketSeconds":-60})",
       R"("period":"last24Hours","zone":"internet","periodStart":{},)"
       R"("periodEndExclusive":{},"bucketSeconds":3600,"bucketMode":"fixed")"},
      {R"({"period":"last24Hours","periodStart":"1","periodEndExclusive":true,"bucketMode":7})",
       R"("period":"last24Hours","zone":"internet","periodStart":{},)"
       R"("periodEndExclusive":{},"bucketSeconds":3600,"bucketMode":"fixed")"},
  };
  // 15:00 local yesterday to 15:00 local today.
  const std::int64_t end = localMidnight + 15 * 3600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_THAT(Ask(c.request), HasSubstr(fmt::format(fmt::runtime(c.header), end - 86400, end)));
  }
  EXPECT_THAT(Ask(R"({"period":"today","bucketMode":"year","zones":"all"})"),
              HasSubstr(fmt::format(R"("period":"today","zone":"all","periodStart":{},"periodEndExclusive":{},)"
                                    R"("bucketSeconds":86400,"bucketMode":"year")",
                                    localMidnight, localMidnight + 86400)));
}

TEST_F(TrafficStatsRequestTest, TrafficSinceTheLastSweepIsCountedInEachZoneAsked) {
  Start();
  driver_.AddAppBytes(1, 0, 100, 200);
  driver_.AddAppBytes(2, 1, 1000, 2000);
  const struct {
    const char* zone;
    const char* echoed;
    std::string stats;
  } cases[] = {
      {"", "internet", Totals(1000, 2000, 1)},
      {R"(,"zone":"lan")", "internet", Totals(1000, 2000, 1)},
      {R"(,"zone":"localNetwork")", "localNetwork", Totals(100, 200, 1)},
      {R"(,"zones":"all")", "all", Totals(1100, 2200, 2)},
      {R"(,"zones":"localNetwork","zone":"internet")", "internet", Totals(1000, 2000, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const std::string reply = Ask(std::string("{") + kToday + c.zone + "}");
    EXPECT_THAT(reply, HasSubstr(fmt::format(R"("zone":"{}")", c.echoed)));
    EXPECT_THAT(Stats(reply), ::testing::StartsWith(c.stats));
  }
  // The 12:00 local-hour bucket (the period starts at local midnight).
  EXPECT_THAT(Stats(Ask(std::string("{") + kToday + "}")),
              HasSubstr(fmt::format(R"("buckets":[{{"start":{},"receivedBytes":1000,"sentBytes":2000}}])",
                                    k12h05 - 5 * 60)));
  EXPECT_THAT(Stats(Ask(std::string("{") + kToday + "}")), HasSubstr(R"("apps":[)" + TwoExe(1000, 2000) + "]}"));
}

TEST_F(TrafficStatsRequestTest, DualWithLimitOneListsTheTopReceiverSenderAndTotalByTotal) {
  Start();
  driver_.AddAppBytes(1, 1, 900, 0);
  driver_.AddAppBytes(2, 1, 0, 800);
  driver_.AddAppBytes(3, 1, 600, 600);
  driver_.AddAppBytes(4, 1, 1, 1);
  const std::string reply = Ask(std::string("{") + kToday + R"(,"appMode":"dual","appLimit":1})");
  EXPECT_THAT(Stats(reply), ::testing::StartsWith(Totals(1501, 1401, 4)));
  EXPECT_EQ(Names(reply), (std::vector<std::string>{"three.exe", "one.exe", "two.exe"}));
  EXPECT_EQ(Names(Ask(std::string("{") + kToday + R"(,"appMode":"sent","appLimit":-3})")),
            std::vector<std::string>{"two.exe"});
  EXPECT_EQ(Names(Ask(std::string("{") + kToday + R"(,"appLimit":10000})")).size(), 4u);
}

TEST_F(TrafficStatsRequestTest, AFilterCountsTheMatchingConnectionsWithTheirBreakdown) {
  Start();
  driver_.AddFlowBytes(kOneToInternet, 10, 20);
  driver_.AddFlowBytes(kTwoToInternet, 300, 400);
  const std::string reply = Ask(std::string("{") + kToday + R"(,"filter":{"remotePort":80}})");
  EXPECT_THAT(reply, HasSubstr(R"("connectionHistoryEnabled":true)"));
  EXPECT_THAT(Stats(reply), ::testing::StartsWith(Totals(300, 400, 1)));
  EXPECT_THAT(Stats(reply), HasSubstr(R"("apps":[)" + TwoExe(300, 400) + "]}"));
  EXPECT_THAT(reply, ::testing::EndsWith(R"("breakdownCounts":{"remoteIps":1,"remotePorts":1,"localPorts":0,)"
                                         R"("protocols":1,"users":1}})"));

  // Without a filter the application statistics answer, and the driver
  // counted no application bytes; the breakdown still sees both flows.
  const std::string unfiltered = Ask(std::string("{") + kToday + "}");
  EXPECT_THAT(Stats(unfiltered), ::testing::StartsWith(Totals(0, 0, 0)));
  EXPECT_THAT(unfiltered, HasSubstr(R"("breakdownCounts":{"remoteIps":2,"remotePorts":2,)"));
  EXPECT_THROW(Ask(R"({"filter":{"remotePort":80,"localPort":80}})"), std::invalid_argument);
}

TEST_F(TrafficStatsRequestTest, AllSpansTheStoredYearsAndIgnoresExplicitBounds) {
  Start();
  const std::string kAll = R"({"period":"all","periodStart":1,"periodEndExclusive":2,"bucketSeconds":60})";
  // Nothing stored: five years before this one to the next.
  const std::int64_t jan2021 = 1609459200 - kLocalOffset;
  const std::int64_t jan2025 = 1735689600 - kLocalOffset;
  const std::int64_t jan2027 = 1798761600 - kLocalOffset;
  EXPECT_THAT(Ask(kAll), HasSubstr(fmt::format(R"("periodStart":{},"periodEndExclusive":{},"bucketSeconds":86400,)"
                                               R"("bucketMode":"year")",
                                               jan2021, jan2027)));

  // Stored traffic only from two years ago: the range ends January 1 after it.
  const std::int64_t june2024 = 1717200000;
  runtime_->Database().AddAppStats({AppStatsRow{1, june2024, 1, 5, 6}});
  const std::int64_t jan2019 = 1546300800 - kLocalOffset;
  const std::string reply = Ask(kAll);
  EXPECT_THAT(reply, HasSubstr(fmt::format(R"("periodStart":{},"periodEndExclusive":{},)", jan2019, jan2025)));
  EXPECT_THAT(Stats(reply), HasSubstr(fmt::format(R"("buckets":[{{"start":{},"receivedBytes":5,"sentBytes":6}}])",
                                                  1704067200 - kLocalOffset)));
}

TEST_F(TrafficStatsRequestTest, APeriodTooLongToSplitFailsClearlyAndTheNextRequestIsAnswered) {
  Start();
  try {
    Ask(R"({"periodStart":-9223372036854775807,"periodEndExclusive":9223372036854775807})");
    FAIL() << "no error";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "The statistics period is too long to be split into buckets.");
  }
  EXPECT_THAT(Ask(std::string("{") + kToday + "}"), HasSubstr(R"("period":"today")"));
}

TEST_F(TrafficStatsRequestTest, ThePipeMethodAnswers) {
  Start();
  ui::Envelope request;
  request.kind = static_cast<std::uint32_t>(ui::EnvelopeKind::Request);
  request.method = "stats.get_traffic_stats";
  request.message = "{}";
  ui::Envelope response;
  RawPayload rawPayload;
  ASSERT_TRUE(runtime_->HandleUiRequest(request, response, rawPayload));
  EXPECT_TRUE(response.success) << response.message;
  EXPECT_THAT(response.message, HasSubstr(R"({"period":"last24Hours","zone":"internet",)"));
  EXPECT_THAT(response.message, Not(HasSubstr("not provide")));
}

}  // namespace
}  // namespace quill::testing
