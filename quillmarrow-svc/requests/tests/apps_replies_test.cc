// The application record, icon-token, filter-attribution and port-service
// reply writers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "requests/apps_record_json.h"
#include "requests/apps_requests.h"
#include "requests/realtime_port_service.h"

namespace quill {
namespace {

TEST(AppRepliesTest, IconTokens) {
  for (const char* token : {"default:win32", "default:store", "default:service", "default:system", "default:deleted",
                            "default:unknown", "app:1:2", "app:0042:7"}) {
    EXPECT_TRUE(IsValidIconToken(token)) << token;
  }
  for (const char* token : {"", "../x", "app:1:", "app::5", "APP:1:2", "app:1:2/..", "app:1\\2:3", "a/b",
                            "default:other", "app:1:2:3", "app:x:1"}) {
    EXPECT_FALSE(IsValidIconToken(token)) << token;
  }
  EXPECT_EQ(JoinInt64List({}), "");
  EXPECT_EQ(JoinInt64List({3, -1, 9000000000}), "3,-1,9000000000");
}

TEST(AppRepliesTest, AppTypeRules) {
  AppMetadataRecord record;
  EXPECT_EQ(AppTypeOf(record), "unknown");
  record.path = u"C:\\a.exe";
  EXPECT_EQ(AppTypeOf(record), "win32");
  record.packageFullName = "X_1.0.0.0_x64__8wekyb3d8bbwe";
  EXPECT_EQ(AppTypeOf(record), "store");
  record.source = "service-scm";
  EXPECT_EQ(AppTypeOf(record), "service");
  record.path = u"SYSTEM";
  EXPECT_EQ(AppTypeOf(record), "system");
}

TEST(AppRepliesTest, RecordWithoutMetadataUsesTheDefaults) {
  AppMetadataRecord record;
  record.appId = 4;
  record.path = u"C:\\Apps\\tool.exe";
  record.iconToken.clear();
  record.metadataStatus.clear();
  record.signatureStatus.clear();
  const std::string json = AppRecordToJson(record, std::nullopt, std::vector<AppMetadataRecord>{});
  for (const char* part : {R"("iconToken":"default:unknown")", R"("metadataStatus":"pending")",
                           R"("signatureStatus":"notChecked")", R"("name":"tool.exe")", R"("members":[])"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  }
}

TEST(AppRepliesTest, FilterAttributionOfAnUnrecordedFilter) {
  EXPECT_EQ(FilterAttributionToJson(18446744073709551615ull, FilterSnapshot{}),
            R"({"filterId":18446744073709551615,"resolved":false,"status":"notRecorded","errorCode":0,"filterName":"",)"
            R"("providerName":"","sublayerName":"","actionType":"unknown","attribution":"unresolved","snapshotId":"0",)"
            R"("filterKey":"","providerKey":"","sublayerKey":"","layerKey":"","calloutKey":""})");
  FilterSnapshot quoted;
  quoted.filterName = "a\"b\x01";
  EXPECT_NE(FilterAttributionToJson(1, quoted).find(R"("filterName":"a\"b\u0001")"), std::string::npos);
}

TEST(AppRepliesTest, PortServices) {
  EXPECT_NE(HandleRealtimeGetPortService(R"({"protocol":6,"port":443})").find(R"("name":"https")"), std::string::npos);
  EXPECT_EQ(HandleRealtimeGetPortService(R"({"protocol":1,"port":0})"), "null");
  for (const char* bad : {R"({"protocol":256,"port":1})", R"({"protocol":6,"port":70000})",
                          R"({"protocol":6,"port":-1})", R"({"protocol":6})", "{}"}) {
    try {
      HandleRealtimeGetPortService(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "protocol and port are required and must be valid IP protocol and port numbers.");
    }
  }
}

}  // namespace
}  // namespace quill
