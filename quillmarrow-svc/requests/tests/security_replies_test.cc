// The security event object and the detection settings reply.
#include "requests/security_replies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json_object.h"
#include "platform/text.h"

namespace quill {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

bool IsJsonObject(const std::string& text) {
  try {
    platform::JsonObject::Parse(platform::Utf8ToUtf16(text));
    return true;
  } catch (...) {
    return false;
  }
}

TEST(SecurityReplies, RouterEvidenceIsEmbeddedOnlyWhenItIsAJsonObject) {
  LocalSecurityEventRecord event;
  event.category = "routerKeyChanged";
  EXPECT_THAT(SecurityEventToJson(event, {}), EndsWith(R"("routerEvidence":null})"));
  event.routerEvidence = R"({"keyType":"ssh-ed25519"})";
  EXPECT_THAT(SecurityEventToJson(event, {}), EndsWith(R"("routerEvidence":{"keyType":"ssh-ed25519"}})"));
  for (const char* broken : {R"({"keyType":)", "not json", R"(}{"a":1})"}) {
    event.routerEvidence = broken;
    const std::string reply = SecurityEventToJson(event, {});
    EXPECT_TRUE(IsJsonObject(reply)) << reply;
  }
}

TEST(SecurityReplies, ThePortScanSourceComesFromTheRecordedDeviceUnlessTheCallerKnowsBetter) {
  LocalSecurityEventRecord event;
  event.category = "portScan";
  event.deviceId = 12;
  event.deviceName = "Printer";
  EXPECT_THAT(SecurityEventToJson(event, {}),
              HasSubstr(R"("ip":"","mac":"","priorMac":"","deviceId":12,"deviceName":"Printer","sourceName":"Printer",)"
                        R"("sourceNameAssociation":"recordedDevice","sourceMac":"","sourceMacAssociation":"none")"));
  event.deviceId = 0;
  EXPECT_THAT(SecurityEventToJson(event, {}), HasSubstr(R"("sourceName":"Printer","sourceNameAssociation":"none")"));
  EXPECT_THAT(SecurityEventToJson(event, {"Laptop", "dhcpLease", "", ""}),
              HasSubstr(R"("sourceName":"Laptop","sourceNameAssociation":"dhcpLease")"));
  event.category = "arpSpoof";
  EXPECT_THAT(SecurityEventToJson(event, {}), HasSubstr(R"("sourceName":"","sourceNameAssociation":"none")"));
}

TEST(SecurityReplies, PresetsAreMatchedOnTheScanValuesOnly) {
  SecurityDetectionSettings settings = MediumDetectionPreset();
  settings.sensitiveTcpAttempts = 999;
  EXPECT_THAT(SecurityDetectionSettingsToJson(settings, {}), HasSubstr(R"({"preset":"medium",)"));
  EXPECT_THAT(SecurityDetectionSettingsToJson(settings, {}), HasSubstr(R"("servicePolicies":[],)"));
  settings.tcpProbeWindowSeconds = 31;
  EXPECT_THAT(SecurityDetectionSettingsToJson(settings, {}), HasSubstr(R"({"preset":"custom",)"));
  EXPECT_EQ(
      SensitiveServicesToJson({SensitiveService{"Game", 17, 27015, false, 0, false}, SensitiveService{"X", 99, 1}}),
      R"([{"name":"Game","protocol":"udp","port":27015,"enabled":false,"level":"normal","predefined":false},)"
      R"({"name":"X","protocol":"udp","port":1,"enabled":true,"level":"normal","predefined":false}])");
  EXPECT_TRUE(IsJsonObject(SecurityDetectionSettingsToJson(HighDetectionPreset(), {})));
}

}  // namespace
}  // namespace quill
