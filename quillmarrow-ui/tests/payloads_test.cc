// The JSON the native side reads and writes itself.
#include <gtest/gtest.h>

#include "service_client/connection_records.h"
#include "service_client/event_payloads.h"
#include "service_client/request_bodies.h"
#include "service_client/request_id.h"

namespace quill::ui_lib {
namespace {

TEST(EventPayloads, ConnectionStateNeedsABooleanConnected) {
  const auto parsed = parse_connection_state_payload(R"({"connected":true,"status":"connected","errorMessage":""})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed.value().connected);
  EXPECT_FALSE(parse_connection_state_payload(R"({"status":"connected"})").ok());
  EXPECT_FALSE(parse_connection_state_payload(R"({"connected":"true"})").ok());
  EXPECT_TRUE(parse_connection_state_payload("[false]").ok());
}

TEST(EventPayloads, ServiceEventIgnoresTheTime) {
  const auto parsed =
      parse_service_event_payload(R"({"method":"state.changed","message":"{}","serverTimeUnixMs":17})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().method, "state.changed");
  EXPECT_EQ(parsed.value().message, "{}");
}

TEST(EventPayloads, StateChangedRefusesARepeatedDomain) {
  const auto parsed = parse_state_changed_payload(R"({"domain":"firewall","revision":4,"keys":[]})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().domain, "firewall");
  EXPECT_TRUE(parsed.value().keys.empty());
  EXPECT_FALSE(parse_state_changed_payload(R"({"domain":"a","domain":"b","keys":[]})").ok());
  EXPECT_FALSE(parse_state_changed_payload(R"({"domain":"a","keys":[1]})").ok());
}

TEST(EventPayloads, PendingCountIsAnUnsignedThirtyTwoBitInteger) {
  EXPECT_EQ(parse_pending_changed_payload(R"({"pendingCount":4294967295,"added":[]})").value().pendingCount,
            4294967295u);
  for (const char* bad : {"4294967296", "-1", "2.0", "1e2", "\"3\""}) {
    EXPECT_FALSE(parse_pending_changed_payload(std::string(R"({"pendingCount":)") + bad + "}").ok()) << bad;
  }
}

TEST(EventPayloads, PendingRequestsCountsValuesOfAnyKind) {
  const auto parsed = parse_pending_requests_payload(R"({"requests":[{},{},3]})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().requests.size(), 3u);
}

TEST(EventPayloads, OnlyWhiteSpaceMayFollow) {
  EXPECT_TRUE(parse_emergency_stop_payload(" {\"active\":true} \t\r\n").value().active);
  EXPECT_FALSE(parse_emergency_stop_payload("{\"active\":true} x").ok());
}

TEST(RequestBodies, EscapesQuotesBackslashesAndControlsOnly) {
  EXPECT_EQ(service_client::escape_json_string("a\"b\\c\td\x01\xC3\xA9\x7F"), "a\\\"b\\\\c\\td\\u0001\xC3\xA9\x7F");
  EXPECT_EQ(service_client::escape_json_string("\b\f\n\r\x1f"), "\\b\\f\\n\\r\\u001f");
  EXPECT_EQ(service_client::escape_json_string(""), "");
}

TEST(RequestBodies, MessagePayloadHoldsOnlyTheMessage) {
  EXPECT_EQ(serialize_message_payload("Quillmarrow service is shutting down."),
            R"({"message":"Quillmarrow service is shutting down."})");
}

TEST(RequestBodies, LookupBodyOfOneSubject) {
  const auto body = service_client::ip_name_lookup_body({{"192.0.2.7", 100, 160}});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body.value(), R"({"items":[{"firstSeen":100,"ip":"192.0.2.7","lastSeen":160}]})");
}

TEST(RequestBodies, LookupBodyLimitsAndAddressTexts) {
  EXPECT_TRUE(service_client::ip_name_lookup_body(std::vector<IpNameSubject>(256, {"::1", 0, 0})).ok());
  EXPECT_EQ(service_client::ip_name_lookup_body(std::vector<IpNameSubject>(257, {"::1", 0, 0})).error(),
            kInvalidAddressNameSelection);
  EXPECT_FALSE(service_client::ip_name_lookup_body({}).ok());
  for (const char* bad : {"192.168.1.300", "fe80::1%3", "[::1]", "01.2.3.4", " 1.2.3.4", "1.2.3", "1::2::3",
                          "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8", "12345::", "::1:"}) {
    EXPECT_FALSE(service_client::ip_name_lookup_body({{bad, 0, 0}}).ok()) << bad;
  }
  for (const char* good : {"::ffff:192.0.2.1", "::", "1:2:3:4:5:6:7:8", "fe80::1", "1:2:3:4:5:6:1.2.3.4", "0.0.0.0"}) {
    EXPECT_TRUE(service_client::ip_name_lookup_body({{good, 0, 0}}).ok()) << good;
  }
  EXPECT_NE(service_client::ip_name_lookup_body({{"::ffff:192.0.2.1", 1, 2}}).value().find("\"::ffff:192.0.2.1\""),
            std::string::npos);
}

TEST(RequestBodies, SubjectsAsObjectsOrTriples) {
  const auto read = read_ip_name_subjects(R"([{"ip":"::1","firstSeen":-5,"lastSeen":9,"x":1},["10.0.0.1",1,2]])");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), (std::vector<IpNameSubject>{{"::1", -5, 9}, {"10.0.0.1", 1, 2}}));
  for (const char* bad : {R"([{"ip":"::1","firstSeen":1}])", R"([{"ip":"::1","ip":"::2","firstSeen":1,"lastSeen":2}])",
                          R"([["::1",1]])", R"([["::1",1.5,2]])", R"([{"ip":"::1","firstSeen":9223372036854775808,"lastSeen":0}])",
                          R"([3])", R"({"ip":"::1"})"}) {
    EXPECT_FALSE(read_ip_name_subjects(bad).ok()) << bad;
  }
}

TEST(RequestIds, AreDistinctLowerCaseVersionFourUuids) {
  const std::string first = service_client::new_request_id();
  const std::string second = service_client::new_request_id();
  EXPECT_NE(first, second);
  for (const std::string& id : {first, second}) {
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(std::string({id[8], id[13], id[18], id[23]}), "----");
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  }
}

TEST(ConnectionRecords, StateSerialisesItsThreeKeysInOrder) {
  EXPECT_EQ((ServiceConnectionState{false, "reconnecting", "x"}.to_json()),
            R"({"connected":false,"status":"reconnecting","errorMessage":"x"})");
}

}  // namespace
}  // namespace quill::ui_lib
