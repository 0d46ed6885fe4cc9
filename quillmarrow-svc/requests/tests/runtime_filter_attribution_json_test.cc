#include "requests/runtime_filter_attribution_json.h"

#include <gtest/gtest.h>

#include "platform/json_object.h"
#include "platform/text.h"

namespace quill {
namespace {

platform::JsonObject Parsed(const std::string& text) { return platform::JsonObject::Parse(platform::Utf8ToUtf16(text)); }

TEST(RuntimeFilterAttributionJsonTest, NothingIsNull) {
  EXPECT_EQ(RuntimeFilterAttributionToJson(std::nullopt), "null");
}

TEST(RuntimeFilterAttributionJsonTest, WritesEveryFieldInOrder) {
  RuntimeFilterAttribution a;
  a.filterId = 9001;
  a.appId = 3;
  a.appIdentityId = 12;
  a.appPath = u"C:\\Apps\\tool.exe";
  a.identitySid = u"S-1-5-80-1";
  a.containerKind = 2;
  a.decision = 2;
  a.scope = 1;
  a.purpose = kFilterPurposeEmergencyStop;
  a.installedTime = 100;
  a.retiredTime = 200;
  EXPECT_EQ(RuntimeFilterAttributionToJson(a),
            "{\"filterId\":9001,\"appId\":3,\"appIdentityId\":12,\"path\":\"C:\\\\Apps\\\\tool.exe\","
            "\"identitySid\":\"S-1-5-80-1\",\"containerKind\":2,\"decision\":\"deny\",\"scope\":1,"
            "\"purpose\":\"emergencyStop\",\"installedTime\":100,\"retiredTime\":200}");
}

TEST(RuntimeFilterAttributionJsonTest, DecisionAndPurposeNames) {
  const std::pair<std::uint32_t, const char*> decisions[] = {{1, "allow"}, {2, "deny"}, {3, "ask"}, {0, "auto"}, {7, "auto"}};
  for (const auto& [decision, name] : decisions) {
    RuntimeFilterAttribution a;
    a.decision = decision;
    const platform::JsonObject json = Parsed(RuntimeFilterAttributionToJson(a));
    EXPECT_EQ(json.GetNamedString(u"decision"), platform::Utf8ToUtf16(name)) << decision;
    EXPECT_EQ(json.GetNamedString(u"purpose"), u"appPolicy");
  }
}

TEST(RuntimeFilterAttributionJsonTest, PathsWithQuotesAndControlBytesStayValidJson) {
  RuntimeFilterAttribution a;
  a.appPath = u"C:\\Odd \"name\"\x01\n.exe";
  a.identitySid = u"\t";
  const platform::JsonObject json = Parsed(RuntimeFilterAttributionToJson(a));
  EXPECT_EQ(json.GetNamedString(u"path"), a.appPath);
  EXPECT_EQ(json.GetNamedString(u"identitySid"), u"\t");
}

}  // namespace
}  // namespace quill
