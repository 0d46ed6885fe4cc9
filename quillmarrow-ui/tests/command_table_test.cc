// Every service-backed command: its registered arguments and outcome kind,
// and the exact method and body it sends for given arguments.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "commands/service_commands.h"
#include "platform/python_oracle.h"
#include "recording_service.h"

namespace quill::ui_lib::testing {
namespace {

ArgValue U32(std::uint32_t value) { return value; }
ArgValue U64(std::uint64_t value) { return value; }
ArgValue I64(std::int64_t value) { return value; }
ArgValue Text(std::string value) { return value; }
ArgValue I64s(std::vector<std::int64_t> values) { return values; }
ArgValue U64s(std::vector<std::uint64_t> values) { return values; }

const char* TypeName(ArgType type) {
  switch (type) {
    case ArgType::Boolean: return "Boolean";
    case ArgType::Int64: return "Int64";
    case ArgType::UInt64: return "UInt64";
    case ArgType::UInt32: return "UInt32";
    case ArgType::Text: return "Text";
    case ArgType::OptionalBoolean: return "OptionalBoolean";
    case ArgType::OptionalText: return "OptionalText";
    case ArgType::OptionalUInt32: return "OptionalUInt32";
    case ArgType::Int64List: return "Int64List";
    case ArgType::UInt64List: return "UInt64List";
    case ArgType::Record: return "Record";
  }
  return "?";
}

const char* KindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::ServiceJson: return "json";
    case OutcomeKind::Record: return "record";
    case OutcomeKind::Null: return "null";
    case OutcomeKind::Bytes: return "bytes";
  }
  return "?";
}

// "key:Type,... -> kind", as the registry's table lists each command.
std::string Signature(const ServiceCommandEntry& entry) {
  std::string text;
  for (const ArgSpec& spec : entry.args) {
    if (!text.empty()) text += ',';
    text += std::string(spec.key) + ':' + TypeName(spec.type);
    if (spec.record != nullptr) text += std::string("<") + spec.record + '>';
  }
  return text + " -> " + KindName(entry.outcome);
}

const std::map<std::string, std::string> kSignatures = {
    {"get_browser_connector_enabled", " -> json"},
    {"connection_chart_settings", "enabled:OptionalBoolean -> json"},
    {"set_dns_metadata_settings", "dnsCachePollingEnabled:Boolean,reverseDnsEnabled:Boolean -> json"},
    {"get_statistics_settings", " -> json"},
    {"set_discard_storage", "requestJson:Text -> json"},
    {"get_discard_storage", " -> json"},
    {"list_noise_patterns", " -> json"},
    {"get_discard_event_detail", "id:Int64 -> json"},
    {"get_security_overview", " -> json"},
    {"inspect_discards", "requestJson:Text -> json"},
    {"list_security_events", " -> json"},
    {"get_app_icon_data_url", "iconToken:Text,size:OptionalUInt32 -> json"},
    {"set_app_firewall_policy", "appId:UInt64,incoming:Text,outgoing:Text -> json"},
    {"remove_deleted_apps", "appIds:UInt64List -> json"},
    {"get_realtime_metadata", "appIds:UInt64List -> json"},
    {"lookup_ip_names", "items:Record<IpNameSubject> -> json"},
    {"reset_realtime_totals", " -> json"},
    {"get_service_connection_state", " -> record"},
    {"get_cnn_breakdown", "requestJson:Text -> json"},
    {"get_new_apps", " -> json"},
    {"get_apps_list", "limit:OptionalUInt32 -> json"},
    {"get_app_detail", "appId:UInt64 -> json"},
    {"refresh_app_metadata", " -> json"},
    {"refresh_one_app", "appId:UInt64,includeSignature:OptionalBoolean -> json"},
    {"acknowledge_apps", "appIds:UInt64List -> json"},
    {"resolve_firewall_request", "appIdentityId:Int64,action:Text,duration:OptionalText -> json"},
    {"resolve_firewall_requests", "appIdentityIds:Int64List,action:Text,duration:OptionalText -> json"},
    {"set_temporary_firewall_grant", "appIdentityId:Int64,duration:Text -> json"},
    {"list_pending_firewall_requests", " -> json"},
    {"get_emergency_stop", " -> json"},
    {"set_emergency_stop", "enabled:Boolean -> json"},
    {"get_firewall_approvals", " -> json"},
    {"set_firewall_approvals",
     "enabled:Boolean,signedPolicy:Text,autoAllowWhenClientClosed:Boolean,defaultAllowDuration:Text -> json"},
    {"set_realtime_policy", "appId:UInt64,direction:UInt32,action:Text -> json"},
    {"get_realtime_snapshot",
     "zone:UInt32,appIdentityId:UInt64,connections:OptionalBoolean,latest:OptionalUInt32 -> bytes"},
    {"get_realtime_chart", "appIdentityId:UInt64,flowId:Text,afterBucketSecond:UInt64 -> bytes"},
    {"get_realtime_port_service", "protocol:UInt32,port:UInt32 -> json"},
    {"get_overview_traffic_snapshot", "afterBucketSecond:UInt64 -> bytes"},
    {"get_traffic_stats", "requestJson:Text -> json"},
    {"get_cnn_identity_report", "requestJson:Text -> json"},
    {"get_dns_metadata", "requestJson:Text -> json"},
    {"get_dns_metadata_summary", " -> json"},
    {"get_dns_metadata_settings", " -> json"},
    {"reconnect_service", " -> null"},
    {"refresh_user_names", " -> json"},
    {"set_security_events_muted", "ids:Int64List,muted:Boolean -> json"},
    {"acknowledge_security_events", "ids:Int64List -> json"},
    {"get_security_event_detail", "id:Int64 -> json"},
    {"analyze_security_event", "id:Int64 -> json"},
    {"get_security_detection", " -> json"},
    {"set_security_detection", "requestJson:Text -> json"},
    {"list_discard_events", "requestJson:Text -> json"},
    {"get_discard_summary", "requestJson:Text -> json"},
    {"get_discard_overview", "requestJson:Text -> json"},
    {"set_noise_pattern_enabled", "id:Int64,enabled:Boolean -> json"},
    {"get_local_device_summary", " -> json"},
    {"get_local_device_detail", "id:Int64 -> json"},
    {"list_local_devices", "limit:OptionalUInt32 -> json"},
    {"list_recent_endpoints", "limit:OptionalUInt32 -> json"},
    {"compose_local_devices", "force:OptionalBoolean,active:OptionalBoolean -> json"},
    {"prune_local_devices", " -> json"},
    {"try_hard_local_device_discovery",
     "maxHosts:OptionalUInt32,timeoutMs:OptionalUInt32,startAddress:OptionalText,endAddress:OptionalText -> json"},
    {"get_passive_discovery", " -> json"},
    {"set_passive_discovery", "enabled:Boolean -> json"},
    {"set_statistics_settings", "enabled:Boolean -> json"},
    {"set_browser_connector_enabled", "enabled:Boolean -> json"},
    {"router_request", "operation:Text,requestJson:Text -> json"},
};

TEST(ServiceCommands, EveryCommandIsRegisteredOnceWithItsArgumentsAndOutcome) {
  std::set<std::string> seen;
  for (const ServiceCommandEntry& entry : service_command_entries()) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(seen.insert(entry.name).second) << "registered twice";
    const auto expected = kSignatures.find(entry.name);
    ASSERT_NE(expected, kSignatures.end()) << "not a service-backed command";
    EXPECT_EQ(Signature(entry), expected->second);
    EXPECT_NE(entry.body, nullptr);
  }
  EXPECT_EQ(seen.size(), 67u);
  EXPECT_EQ(seen.size(), kSignatures.size());
}

// Texts a page may send: a quote, a backslash, U+0001 and non-ASCII.
const std::string kAwkward = "q\"b\\s\x01" "\xc3\xa9";
const std::string kAwkwardEscaped = "q\\\"b\\\\s\\u0001\xc3\xa9";

struct Case {
  const char* command;
  Args args;
  const char* method;
  std::string body;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"get_browser_connector_enabled", {}, "settings.get_browser_connector_enabled", "{}"},
      {"connection_chart_settings", {}, "realtime.get_chart_settings", "{}"},
      {"connection_chart_settings", {{"enabled", false}}, "realtime.set_chart_settings", R"({"enabled":false})"},
      {"connection_chart_settings", {{"enabled", true}}, "realtime.set_chart_settings", R"({"enabled":true})"},
      {"set_dns_metadata_settings", {{"dnsCachePollingEnabled", true}, {"reverseDnsEnabled", false}},
       "settings.set_dns_metadata", R"({"dnsCachePollingEnabled":true,"reverseDnsEnabled":false})"},
      {"get_statistics_settings", {}, "settings.get_statistics", "{}"},
      {"set_discard_storage", {{"requestJson", Text("")}}, "settings.set_discard_storage", ""},
      {"get_discard_storage", {}, "settings.get_discard_storage", "{}"},
      {"list_noise_patterns", {}, "noise.list_patterns", "{}"},
      {"get_discard_event_detail", {{"id", I64(-7)}}, "discards.get_event_detail", R"({"id":-7})"},
      {"get_security_overview", {}, "overview.get_security_snapshot", "{}"},
      {"inspect_discards", {{"requestJson", Text(R"({ "windowSeconds": 3600, "scope": "all" })")}},
       "discards.inspect", R"({ "windowSeconds": 3600, "scope": "all" })"},
      {"list_security_events", {}, "security.list_events", "{}"},
      {"get_app_icon_data_url", {{"iconToken", Text("default:win32")}}, "apps.get_icon",
       R"({"iconToken":"default:win32","size":32})"},
      {"get_app_icon_data_url", {{"iconToken", Text("app:1:2")}, {"size", U32(0)}}, "apps.get_icon",
       R"({"iconToken":"app:1:2","size":0})"},
      {"set_app_firewall_policy", {{"appId", U64(42)}, {"incoming", Text("allow")}, {"outgoing", Text("block")}},
       "apps.set_firewall_policy", R"({"appId":42,"incoming":"allow","outgoing":"block"})"},
      {"remove_deleted_apps", {{"appIds", U64s({5, 5, 0})}}, "apps.remove_deleted", R"({"appIds":[5,5,0]})"},
      {"remove_deleted_apps", {{"appIds", U64s({})}}, "apps.remove_deleted", R"({"appIds":[]})"},
      {"get_realtime_metadata", {{"appIds", U64s({3, 7, 9223372036854775807u})}}, "apps.get_many",
       R"({"appIds":[3,7,9223372036854775807]})"},
      {"lookup_ip_names", {{"items", Text(R"([{"ip":"::1","firstSeen":1,"lastSeen":2},["10.0.0.1",-3,0]])")}},
       "dns.lookup_ip_names",
       R"({"items":[{"firstSeen":1,"ip":"::1","lastSeen":2},{"firstSeen":-3,"ip":"10.0.0.1","lastSeen":0}]})"},
      {"reset_realtime_totals", {}, "realtime.reset", "{}"},
      {"get_cnn_breakdown", {{"requestJson", Text("not json")}}, "stats.get_cnn_breakdown", "not json"},
      {"get_new_apps", {}, "apps.get_new", "{}"},
      {"get_apps_list", {}, "apps.list", R"({"limit":5000})"},
      {"get_apps_list", {{"limit", U32(0)}}, "apps.list", R"({"limit":0})"},
      {"get_app_detail", {{"appId", U64(18446744073709551615u)}}, "apps.get_detail",
       R"({"appId":18446744073709551615})"},
      {"refresh_app_metadata", {}, "apps.refresh_metadata", "{}"},
      {"refresh_one_app", {{"appId", U64(9)}}, "apps.refresh_one", R"({"appId":9,"includeSignature":true})"},
      {"refresh_one_app", {{"appId", U64(9)}, {"includeSignature", false}}, "apps.refresh_one",
       R"({"appId":9,"includeSignature":false})"},
      {"acknowledge_apps", {{"appIds", U64s({})}}, "apps.acknowledge", R"({"appIds":[]})"},
      {"acknowledge_apps", {{"appIds", U64s({4, 2})}}, "apps.acknowledge", R"({"appIds":[4,2]})"},
      {"resolve_firewall_request", {{"appIdentityId", I64(-1)}, {"action", Text("allow")}},
       "firewall.resolve_request", R"({"appIdentityId":-1,"action":"allow","duration":""})"},
      {"resolve_firewall_request",
       {{"appIdentityId", I64(3)}, {"action", Text(kAwkward)}, {"duration", Text(kAwkward)}},
       "firewall.resolve_request",
       R"({"appIdentityId":3,"action":")" + kAwkwardEscaped + R"(","duration":")" + kAwkwardEscaped + R"("})"},
      {"resolve_firewall_requests", {{"appIdentityIds", I64s({3, 5, 8})}, {"action", Text("deny")}},
       "firewall.resolve_requests", R"({"appIdentityIds":[3,5,8],"action":"deny","duration":""})"},
      {"resolve_firewall_requests",
       {{"appIdentityIds", I64s({})}, {"action", Text("allow")}, {"duration", Text("1h")}},
       "firewall.resolve_requests", R"({"appIdentityIds":[],"action":"allow","duration":"1h"})"},
      {"set_temporary_firewall_grant", {{"appIdentityId", I64(12)}, {"duration", Text("")}},
       "firewall.set_temporary_grant", R"({"appIdentityId":12,"duration":""})"},
      {"set_temporary_firewall_grant", {{"appIdentityId", I64(12)}, {"duration", Text(kAwkward)}},
       "firewall.set_temporary_grant", R"({"appIdentityId":12,"duration":")" + kAwkwardEscaped + R"("})"},
      {"list_pending_firewall_requests", {}, "firewall.list_pending_requests", "{}"},
      {"get_emergency_stop", {}, "firewall.get_emergency_stop", "{}"},
      {"set_emergency_stop", {{"enabled", true}}, "firewall.set_emergency_stop", R"({"enabled":true})"},
      {"get_firewall_approvals", {}, "settings.get_firewall_approvals", "{}"},
      {"set_firewall_approvals",
       {{"enabled", true}, {"signedPolicy", Text(kAwkward)}, {"autoAllowWhenClientClosed", false},
        {"defaultAllowDuration", Text("untilExit")}},
       "settings.set_firewall_approvals",
       R"({"enabled":true,"signedPolicy":")" + kAwkwardEscaped +
           R"(","autoAllowWhenClientClosed":false,"defaultAllowDuration":"untilExit"})"},
      {"set_realtime_policy", {{"appId", U64(77)}, {"direction", U32(1)}, {"action", Text("ask")}},
       "realtime.set_policy", R"({"action":"ask","appId":77,"direction":1})"},
      {"get_realtime_chart",
       {{"appIdentityId", U64(4)}, {"flowId", Text("+0042")}, {"afterBucketSecond", U64(1700000000)}},
       "realtime.chart", R"({"appIdentityId":4,"flowId":"42","afterBucketSecond":1700000000})"},
      {"get_realtime_port_service", {{"protocol", U32(255)}, {"port", U32(65535)}}, "realtime.get_port_service",
       R"({"protocol":255,"port":65535})"},
      {"get_overview_traffic_snapshot", {{"afterBucketSecond", U64(0)}}, "overview.get_traffic_snapshot",
       R"({"afterBucketSecond":0})"},
      {"get_traffic_stats", {{"requestJson", Text(R"({"period":"last24Hours"})")}}, "stats.get_traffic_stats",
       R"({"period":"last24Hours"})"},
      {"get_cnn_identity_report", {{"requestJson", Text(R"({"filter":{"appId":1}})")}},
       "stats.get_cnn_identity_report", R"({"filter":{"appId":1}})"},
      {"get_dns_metadata", {{"requestJson", Text("{ \"limit\" : 5 ,\"offset\":0}")}}, "dns.query_ip_metadata",
       "{ \"limit\" : 5 ,\"offset\":0}"},
      {"get_dns_metadata_summary", {}, "dns.get_ip_metadata_summary", "{}"},
      {"get_dns_metadata_settings", {}, "settings.get_dns_metadata", "{}"},
      {"refresh_user_names", {}, "users.refresh_names", "{}"},
      {"set_security_events_muted", {{"ids", I64s({3, -1, 7})}, {"muted", false}}, "security.set_muted",
       R"({"ids":[3,-1,7],"muted":false})"},
      {"acknowledge_security_events", {{"ids", I64s({})}}, "security.acknowledge", R"({"ids":[]})"},
      {"get_security_event_detail", {{"id", I64(5)}}, "security.get_event_detail", R"({"id":5})"},
      {"analyze_security_event", {{"id", I64(-9223372036854775807 - 1)}}, "security.analyze_event",
       R"({"id":-9223372036854775808})"},
      {"get_security_detection", {}, "settings.get_security_detection", "{}"},
      {"set_security_detection", {{"requestJson", Text(R"({"tcpProbeWindowSeconds":60})")}},
       "settings.set_security_detection", R"({"tcpProbeWindowSeconds":60})"},
      {"list_discard_events", {{"requestJson", Text("{not json")}}, "discards.list", "{not json"},
      {"get_discard_summary", {{"requestJson", Text(R"({"windowSeconds":3600})")}}, "discards.get_summary",
       R"({"windowSeconds":3600})"},
      {"get_discard_overview", {{"requestJson", Text(R"({"regenerateAll":true})")}}, "discards.get_overview",
       R"({"regenerateAll":true})"},
      {"set_noise_pattern_enabled", {{"id", I64(6)}, {"enabled", false}}, "noise.set_enabled",
       R"({"id":6,"enabled":false})"},
      {"get_local_device_summary", {}, "local_devices.get_summary", "{}"},
      {"get_local_device_detail", {{"id", I64(31)}}, "local_devices.get_detail", R"({"id":31})"},
      {"list_local_devices", {}, "local_devices.list", R"({"limit":500})"},
      {"list_local_devices", {{"limit", U32(0)}}, "local_devices.list", R"({"limit":0})"},
      {"list_recent_endpoints", {}, "local_devices.list_recent_endpoints", R"({"limit":256})"},
      {"list_recent_endpoints", {{"limit", U32(4000)}}, "local_devices.list_recent_endpoints",
       R"({"limit":4000})"},
      {"compose_local_devices", {}, "local_devices.compose", R"({"force":0,"active":false})"},
      {"compose_local_devices", {{"force", true}, {"active", true}}, "local_devices.compose",
       R"({"force":1,"active":true})"},
      {"prune_local_devices", {}, "local_devices.prune", "{}"},
      {"try_hard_local_device_discovery", {}, "local_devices.try_hard_discovery", "{}"},
      {"try_hard_local_device_discovery", {{"timeoutMs", U32(500)}, {"maxHosts", U32(64)}},
       "local_devices.try_hard_discovery", R"({"maxHosts":64,"probeTimeoutMs":500})"},
      {"try_hard_local_device_discovery",
       {{"startAddress", Text(kAwkward)}, {"endAddress", Text("192.168.1.9")}},
       "local_devices.try_hard_discovery",
       R"({"startAddress":")" + kAwkwardEscaped + R"(","endAddress":"192.168.1.9"})"},
      {"get_passive_discovery", {}, "settings.get_passive_discovery", "{}"},
      {"set_passive_discovery", {{"enabled", false}}, "settings.set_passive_discovery",
       R"({"passiveDiscoveryEnabled":false})"},
      {"set_statistics_settings", {{"enabled", false}}, "settings.set_statistics",
       R"({"connectionHistoryEnabled":false})"},
      {"set_browser_connector_enabled", {{"enabled", true}}, "settings.set_browser_connector_enabled",
       R"({"browserConnectorEnabled":true})"},
      {"router_request", {{"operation", Text("status")}, {"requestJson", Text(R"({"keyId":0})")}}, "router.status",
       R"({"keyId":0})"},
  };
  return cases;
}

TEST(ServiceCommands, EachCommandSendsItsMethodAndExactBody) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.command);
    RecordingService service;
    const CommandOutcome outcome = RunCommand(service, c.command, Read(c.args));
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(service.sent, (std::vector<SentRequest>{{c.method, c.body}}));
  }
}

TEST(ServiceCommands, EveryRequestCommandHasACase) {
  std::set<std::string> covered;
  for (const Case& c : Cases()) covered.insert(c.command);
  for (const ServiceCommandEntry& entry : service_command_entries()) {
    const std::string name = entry.name;
    // The two connection commands and the paged snapshot have tests of their own.
    if (name == "get_service_connection_state" || name == "reconnect_service" || name == "get_realtime_snapshot") {
      continue;
    }
    EXPECT_EQ(covered.count(name), 1u) << name;
  }
}

TEST(ServiceCommands, HandBuiltBodiesAreJsonThatPythonReadsBackUnchanged) {
  std::vector<std::string> bodies;
  for (const Case& c : Cases()) {
    if (c.body.find(kAwkwardEscaped) != std::string::npos) bodies.push_back(c.body);
  }
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(platform::AskPythonOracle("quillmarrow-ui/tests/json_oracle.py", bodies), bodies);
}

TEST(ServiceCommands, JsonRepliesAndRefusalsReachThePageUnchanged) {
  RecordingService service;
  service.Reply("not json {");
  service.Reply("");
  service.Refuse("discard event not found");
  const CommandOutcome reply = RunCommand(service, "get_statistics_settings", {});
  EXPECT_EQ(reply.kind, OutcomeKind::ServiceJson);
  EXPECT_EQ(reply.text, "not json {");
  const CommandOutcome empty = RunCommand(service, "reset_realtime_totals", {});
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.text, "");
  const CommandOutcome refused = RunCommand(service, "get_discard_event_detail", Read({{"id", I64(0)}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "discard event not found");
}

TEST(ServiceCommands, BinaryCommandsHandBackTheCheckedPayloadAndDropTheMessage) {
  const std::vector<std::uint8_t> frame = OverviewFrame(1, 2, 1700000000);
  RecordingService service;
  service.ReplyBytes(frame, "ignored text");
  service.ReplyBytes(std::vector<std::uint8_t>(79));
  service.ReplyBytes(OverviewFrame(1, 301, 5));
  service.Refuse("Invalid Realtime chart selection.");
  const CommandArgs chart = Read({{"appIdentityId", U64(1)}, {"flowId", Text("7")}, {"afterBucketSecond", U64(0)}});
  const CommandOutcome passed = RunCommand(service, "get_realtime_chart", chart);
  EXPECT_EQ(passed.kind, OutcomeKind::Bytes);
  EXPECT_EQ(passed.bytes, frame);
  EXPECT_EQ(passed.text, "");
  const CommandArgs overview = Read({{"afterBucketSecond", U64(0)}});
  EXPECT_EQ(RunCommand(service, "get_overview_traffic_snapshot", overview).text,
            "invalid Overview traffic payload size");
  EXPECT_EQ(RunCommand(service, "get_overview_traffic_snapshot", overview).text, "invalid Overview traffic payload");
  const CommandOutcome refused = RunCommand(service, "get_realtime_chart", chart);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Invalid Realtime chart selection.");
}

TEST(ServiceCommands, ConnectionCommandsSendNothingAndNeverFail) {
  RecordingService service;
  service.state = {false, "reconnecting", ""};
  const CommandOutcome state = RunCommand(service, "get_service_connection_state", {});
  EXPECT_EQ(state.kind, OutcomeKind::Record);
  EXPECT_EQ(state.text, R"({"connected":false,"status":"reconnecting","errorMessage":""})");
  const CommandOutcome reconnect = RunCommand(service, "reconnect_service", {});
  EXPECT_TRUE(reconnect.ok);
  EXPECT_EQ(reconnect.kind, OutcomeKind::Null);
  EXPECT_EQ(service.reconnects, 1);
  EXPECT_TRUE(service.sent.empty());
}

}  // namespace
}  // namespace quill::ui_lib::testing
