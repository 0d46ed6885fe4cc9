// "stats.get_cnn_identity_report" on a running runtime over a scripted
// driver: the reply of a period without traffic, rows of stored and tracked
// traffic with their members, the report built once a second and dropped
// with refreshed names, and refused requests.
#include <gtest/gtest.h>

#include <string>

#include "requests/tests/cnn_traffic_fixture.h"

namespace quill::testing {
namespace {

constexpr char kBuiltIdentityReport[] = "Built CNN identity report;";
constexpr char kMethod[] = "stats.get_cnn_identity_report";

class CnnIdentityReportRequestTest : public CnnTrafficTest {
 protected:
  std::string Ask(const std::string& keys) {
    const ui::Envelope response = Dispatch(kMethod, std::string("{") + kToday + keys + "}");
    EXPECT_TRUE(response.success) << response.message;
    return response.message;
  }
  std::size_t Builds() { return (*log_)->Count(kBuiltIdentityReport); }

  static std::string Reply(const char* zone, const char* filter, std::size_t totalCount, const std::string& rows) {
    // 2026-01-01 in UTC: the test clock's local time.
    return fmt::format(
        R"({{"period":"today","periodStart":1767225600,"periodEndExclusive":1767312000,"zone":"{}","filter":{},)"
        R"("totalCount":{},"rows":[{}]}})",
        zone, filter, totalCount, rows);
  }
  // The application names of the page's rows, in order.
  static std::vector<std::string> Names(const std::string& reply) {
    std::vector<std::string> names;
    for (std::size_t at = reply.find(R"("name":")"); at != std::string::npos; at = reply.find(R"("name":")", at + 1)) {
      const std::size_t begin = at + 8;
      names.push_back(reply.substr(begin, reply.find('"', begin) - begin));
    }
    return names;
  }
};

TEST_F(CnnIdentityReportRequestTest, AFilterWithoutTrafficInThePeriodGivesNoRows) {
  StartWithFlows();
  EXPECT_EQ(Ask(R"(,"filter":{"appId":12})"), Reply("internet", R"({"appId":12})", 0, ""));
  EXPECT_EQ(Ask(R"(,"filter":{"remotePort":443,"protocol":6},"zone":"all","offset":30)"),
            Reply("all", R"({"remotePort":443,"protocol":6})", 2, ""));
  EXPECT_EQ((*log_)->Count("Built CNN identity report; start=1767225600 end=1767312000 zone=1 filter=appId:12 "
                           "sourceRows="),
            1u);
  EXPECT_EQ((*log_)->Count("Serialized CNN identity report; filter=remotePort:443:protocol:6 sortBy=totalBytes "
                           "sortDirection=desc offset=30 limit=20 rows=0 totalCount=2 serializationMs="),
            1u);
}

TEST_F(CnnIdentityReportRequestTest, EachFlowIsOneRowNamedByItsApplicationAndSortedAsAsked) {
  StartWithFlows();
  const std::string filter = R"(,"filter":{"remotePort":443,"protocol":6},"zone":"all")";
  const std::string byTotal = Ask(filter);
  EXPECT_EQ(Names(byTotal), (std::vector<std::string>{"two.exe", "one.exe"}));
  for (const char* part : {R"("remoteAddress":"93.184.216.34",)", R"("receivedBytes":1000,"sentBytes":2000,)",
                           R"("remoteAddress":"10.0.0.1",)", R"("port":443,"portServiceName":"https",)",
                           R"("protocolLabel":"TCP",)", R"("connectionCount":1,)"}) {
    EXPECT_NE(byTotal.find(part), std::string::npos) << part << " in " << byTotal;
  }
  EXPECT_EQ(Names(Ask(filter + R"(,"sortBy":"app","sortDirection":"asc")")),
            (std::vector<std::string>{"one.exe", "two.exe"}));
  EXPECT_EQ(Names(Ask(filter + R"(,"sortBy":"app","limit":1)")), (std::vector<std::string>{"two.exe"}));
  EXPECT_EQ(Names(Ask(filter + R"(,"sortBy":"nonsense","sortDirection":"up","offset":1)")),
            (std::vector<std::string>{"one.exe"}));
  EXPECT_EQ(Builds(), 1u);
}

TEST_F(CnnIdentityReportRequestTest, WithinASecondTheCachedReportAnswersAndRefreshedNamesDropIt) {
  StartWithFlows();
  const std::string filter = R"(,"filter":{"remoteAddress":"93.184.216.34"})";
  EXPECT_NE(Ask(filter).find(R"("receivedBytes":1000,"sentBytes":2000,)"), std::string::npos);
  driver_.AddFlowBytes(kInternetFlow, 5, 6);
  clock_.Advance(std::chrono::milliseconds(999));
  EXPECT_NE(Ask(filter).find(R"("receivedBytes":1000,"sentBytes":2000,)"), std::string::npos);
  EXPECT_EQ(Builds(), 1u);

  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_NE(Ask(filter).find(R"("receivedBytes":1005,"sentBytes":2006,)"), std::string::npos);
  EXPECT_EQ(Builds(), 2u);

  EXPECT_TRUE(Dispatch("users.refresh_names", "{}").success);
  Ask(filter);
  EXPECT_EQ(Builds(), 3u);
}

TEST_F(CnnIdentityReportRequestTest, ARequestWithoutExactlyOneCriterionFailsBeforeAnyWork) {
  StartWithFlows();
  const struct {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"period":"today"})", "CNN identity report requires exactly one filter field."},
      {R"({"filter":{"appId":1,"localPort":443}})", "CNN identity filter requires exactly one filter field."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const ui::Envelope response = Dispatch(kMethod, c.request);
    EXPECT_FALSE(response.success);
    EXPECT_EQ(response.message, c.error);
  }
  EXPECT_EQ(Builds(), 0u);
}

}  // namespace
}  // namespace quill::testing
