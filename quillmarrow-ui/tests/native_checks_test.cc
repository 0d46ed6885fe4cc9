// The checks some command bodies make before anything is sent.
#include "commands/native_checks.h"

#include <gtest/gtest.h>

#include "recording_service.h"

namespace quill::ui_lib::commands {
namespace {

using testing::RecordingService;
using testing::RunCommand;

TEST(NativeChecks, FlowIdIsAnUnsignedDecimalWithAnOptionalPlus) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"+0042", 42},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"000000000000000000000000018446744073709551615", 18446744073709551615u},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_flow_id(text), expected) << '"' << text << '"';
  }
}

TEST(NativeChecks, PortServiceAndPolicyBounds) {
  EXPECT_TRUE(is_port_service_selection(255, 65535));
  EXPECT_TRUE(is_port_service_selection(0, 0));
  EXPECT_FALSE(is_port_service_selection(256, 80));
  EXPECT_FALSE(is_port_service_selection(6, 65536));
  for (const char* action : {"ask", "deny", "allow"}) {
    EXPECT_TRUE(is_realtime_policy(0, action)) << action;
    EXPECT_TRUE(is_realtime_policy(1, action)) << action;
    EXPECT_FALSE(is_realtime_policy(2, action)) << action;
  }
  for (const char* action : {"Allow", "allow ", "", "block", "ignore"}) {
    EXPECT_FALSE(is_realtime_policy(0, action)) << action;
  }
}

TEST(NativeChecks, RealtimeSelection) {
  struct Case {
    std::uint32_t zone;
    std::uint64_t appIdentityId;
    std::optional<bool> connections;
    std::optional<std::uint32_t> latest;
    std::optional<RealtimeSelection> accepted;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {2, 0, std::nullopt, std::nullopt, RealtimeSelection{2, 0, false, 0}, ""},
      {3, 7, true, std::nullopt, std::nullopt, kInvalidTrafficZone},
      {0, 7, std::nullopt, std::nullopt, RealtimeSelection{0, 7, true, 0}, ""},
      {0, 7, false, 1000, RealtimeSelection{0, 7, true, 1000}, ""},
      {0, 0, false, std::nullopt, RealtimeSelection{0, 0, false, 0}, ""},
      {1, 0, true, 1000, RealtimeSelection{1, 0, true, 1000}, ""},
      {1, 7, std::nullopt, 1001, std::nullopt, kInvalidRealtimeSelection},
      {1, 0, false, 5, std::nullopt, kInvalidRealtimeSelection},
      {1, 0, std::nullopt, 5, std::nullopt, kInvalidRealtimeSelection},
      {9, 0, false, 5, std::nullopt, kInvalidTrafficZone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.zone << "/" << c.appIdentityId << "/" << c.latest.value_or(0));
    const auto selection = realtime_selection(c.zone, c.appIdentityId, c.connections, c.latest);
    if (c.accepted) {
      ASSERT_TRUE(selection.ok()) << selection.error();
      EXPECT_EQ(selection.value(), *c.accepted);
    } else {
      ASSERT_FALSE(selection.ok());
      EXPECT_EQ(selection.error(), c.refusal);
    }
  }
}

TEST(NativeChecks, AppMetadataSelection) {
  EXPECT_TRUE(is_app_metadata_selection(std::vector<std::uint64_t>(32, 1)));
  EXPECT_FALSE(is_app_metadata_selection(std::vector<std::uint64_t>(33, 1)));
  EXPECT_FALSE(is_app_metadata_selection({}));
  EXPECT_FALSE(is_app_metadata_selection({3, 0}));
  EXPECT_TRUE(is_app_metadata_selection({9223372036854775807u}));
  EXPECT_FALSE(is_app_metadata_selection({9223372036854775808u}));
}

TEST(NativeChecks, RouterOperationsAreTheSevenNamesAndTheRequestIsBounded) {
  for (const char* operation : {"check", "status", "accept", "forget", "configure", "detection", "mac_notifications"}) {
    EXPECT_TRUE(is_router_request(operation, "")) << operation;
  }
  for (const char* operation : {"Status", "router.status", " status", "status ", "", "statu", "reset"}) {
    EXPECT_FALSE(is_router_request(operation, "{}")) << operation;
  }
  EXPECT_TRUE(is_router_request("status", std::string(65536, ' ')));
  EXPECT_FALSE(is_router_request("status", std::string(65537, ' ')));
  // Bytes, not characters: 32768 two-byte characters fill the limit exactly.
  std::string wide;
  for (int i = 0; i < 32768; ++i) wide += "\xc3\xa9";
  EXPECT_TRUE(is_router_request("check", wide));
  EXPECT_FALSE(is_router_request("check", wide + "x"));
}

TEST(NativeChecks, TryHardBodyKeepsItsOrderAndTheSweepLimits) {
  struct Case {
    std::optional<std::uint32_t> maxHosts;
    std::optional<std::uint32_t> timeoutMs;
    std::optional<std::string> start;
    std::optional<std::string> end;
    const char* body;  // null: refused
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "{}"},
      {64, 500, std::nullopt, std::nullopt, R"({"maxHosts":64,"probeTimeoutMs":500})"},
      {std::nullopt, 0, std::nullopt, std::nullopt, R"({"probeTimeoutMs":0})"},
      {std::nullopt, std::nullopt, "10.0.0.1", std::nullopt, R"({"startAddress":"10.0.0.1"})"},
      {1, 2, "a", "b", R"({"maxHosts":1,"probeTimeoutMs":2,"startAddress":"a","endAddress":"b"})"},
      {std::nullopt, std::nullopt, "", "", R"({"startAddress":"","endAddress":""})"},
      {4096, 10000, std::nullopt, std::nullopt, R"({"maxHosts":4096,"probeTimeoutMs":10000})"},
      {4097, std::nullopt, std::nullopt, std::nullopt, nullptr},
      {std::nullopt, 10001, std::nullopt, std::nullopt, nullptr},
      {4294967295u, 4294967295u, "10.0.0.1", "10.255.255.255", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body == nullptr ? "refused" : c.body);
    const auto body = try_hard_discovery_body(c.maxHosts, c.timeoutMs, c.start, c.end);
    if (c.body == nullptr) {
      ASSERT_FALSE(body.ok());
      EXPECT_EQ(body.error(), kTryHardLimitsExceeded);
    } else {
      ASSERT_TRUE(body.ok()) << body.error();
      EXPECT_EQ(body.value(), c.body);
    }
  }
}

// Through the commands: each refusal is the command's own text and nothing
// reaches the service.
TEST(NativeChecks, RefusedCommandsSendNothing) {
  using testing::Read;
  struct Case {
    const char* command;
    std::vector<std::pair<std::string, ArgValue>> args;
    std::string text;
  };
  const std::string tooLong(65537, '{');
  const std::vector<Case> cases = {
      {"get_realtime_chart",
       {{"appIdentityId", std::uint64_t{1}}, {"flowId", std::string("-1")}, {"afterBucketSecond", std::uint64_t{0}}},
       kInvalidConnectionIdentity},
      {"get_realtime_port_service", {{"protocol", std::uint32_t{256}}, {"port", std::uint32_t{80}}},
       kInvalidPortServiceSelection},
      {"get_realtime_port_service", {{"protocol", std::uint32_t{6}}, {"port", std::uint32_t{65536}}},
       kInvalidPortServiceSelection},
      {"set_realtime_policy",
       {{"appId", std::uint64_t{1}}, {"direction", std::uint32_t{0}}, {"action", std::string("Allow")}},
       kInvalidFirewallAction},
      {"set_realtime_policy",
       {{"appId", std::uint64_t{1}}, {"direction", std::uint32_t{2}}, {"action", std::string("ask")}},
       kInvalidFirewallAction},
      {"get_realtime_snapshot", {{"zone", std::uint32_t{3}}, {"appIdentityId", std::uint64_t{0}}},
       kInvalidTrafficZone},
      {"get_realtime_snapshot",
       {{"zone", std::uint32_t{0}}, {"appIdentityId", std::uint64_t{0}}, {"latest", std::uint32_t{5}}},
       kInvalidRealtimeSelection},
      {"get_realtime_metadata", {{"appIds", std::vector<std::uint64_t>{}}}, kInvalidAppMetadataSelection},
      {"router_request", {{"operation", std::string("router.status")}, {"requestJson", std::string("{}")}},
       kInvalidRouterRequest},
      {"router_request", {{"operation", std::string("status")}, {"requestJson", tooLong}}, kInvalidRouterRequest},
      {"try_hard_local_device_discovery", {{"maxHosts", std::uint32_t{1000000}}}, kTryHardLimitsExceeded},
      {"try_hard_local_device_discovery", {{"timeoutMs", std::uint32_t{60000}}}, kTryHardLimitsExceeded},
      {"lookup_ip_names", {{"items", std::string("[]")}}, "Invalid address name selection"},
      {"lookup_ip_names", {{"items", std::string(R"([{"ip":"10.0.0.1:80","firstSeen":0,"lastSeen":0}])")}},
       "Invalid address name selection"},
      {"lookup_ip_names", {{"items", std::string(R"([{"ip":"::1","firstSeen":"0","lastSeen":0}])")}},
       "invalid args `items` for command `lookup_ip_names`: invalid value of field `firstSeen`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RecordingService service;
    const CommandOutcome outcome = RunCommand(service, c.command, Read(c.args));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_TRUE(service.sent.empty());
  }
}

TEST(NativeChecks, AddressNameLookupTakesUpTo256Subjects) {
  const auto subjects = [](int count) {
    std::string items = "[";
    for (int i = 0; i < count; ++i) items += std::string(i == 0 ? "" : ",") + R"(["10.0.0.1",0,0])";
    return items + "]";
  };
  RecordingService service;
  EXPECT_TRUE(RunCommand(service, "lookup_ip_names", testing::Read({{"items", subjects(256)}})).ok);
  EXPECT_EQ(service.sent.size(), 1u);
  EXPECT_EQ(RunCommand(service, "lookup_ip_names", testing::Read({{"items", subjects(257)}})).text,
            "Invalid address name selection");
  EXPECT_EQ(service.sent.size(), 1u);
}

}  // namespace
}  // namespace quill::ui_lib::commands
