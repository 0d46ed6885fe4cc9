// The UI request dispatcher over its whole method table, its own replies,
// and the runtime's event publishers.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "database/ip_metadata_records.h"
#include "host/service_runtime.h"
#include "host/tests/runtime_fixture.h"
#include "requests/ui_method_table.h"
#include "ui/envelope.h"

namespace quill {
namespace {

using testing::RuntimeTest;

constexpr char kUnavailable[] = "This Quillmarrow service build does not provide this request yet.";

struct PublishedEvent {
  std::string topic;
  std::string body;
  bool operator==(const PublishedEvent&) const = default;
};

void PrintTo(const PublishedEvent& event, std::ostream* out) { *out << event.topic << " " << event.body; }

// Records what reaches connected clients; with none connected, events go
// nowhere, as with the real server.
class RecordingUiServer final : public UiPipeServerComponent {
 public:
  void InstallRequestHandler(ServiceRuntime&) override {}
  void Start(std::chrono::steady_clock::time_point) override {}
  void Stop() override {}
  void BroadcastEvent(std::string_view topic, std::string_view body) override {
    std::lock_guard lock(mutex_);
    if (failing_) throw std::runtime_error("The session queue is closed.");
    if (clientsConnected_) events_.push_back({std::string(topic), std::string(body)});
  }
  bool HasClients() override {
    std::lock_guard lock(mutex_);
    return clientsConnected_;
  }
  void SetClientsConnected(bool connected) {
    std::lock_guard lock(mutex_);
    clientsConnected_ = connected;
  }
  void SetFailing() {
    std::lock_guard lock(mutex_);
    failing_ = true;
  }
  std::vector<PublishedEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  bool clientsConnected_ = true;
  bool failing_ = false;
  std::vector<PublishedEvent> events_;
};

class UiDispatchTest : public RuntimeTest {
 protected:
  void SetUp() override {
    auto server = std::make_unique<RecordingUiServer>();
    server_ = server.get();
    RuntimeComponents components;
    components.uiPipeServer = std::move(server);
    MakeRuntime(std::move(components));
  }

  // The dispatcher's answer to `method` with `parameters`, from a response
  // prepared as a session prepares it.
  struct Answer {
    bool routed = false;
    ui::Envelope response;
    RawPayload rawPayload;
  };
  Answer Dispatch(const std::string& method, const std::string& parameters = "{}") {
    ui::Envelope request;
    request.kind = static_cast<std::uint32_t>(ui::EnvelopeKind::Request);
    request.requestId = "r-1";
    request.method = method;
    request.message = parameters;
    Answer answer;
    answer.response.kind = static_cast<std::uint32_t>(ui::EnvelopeKind::Response);
    answer.response.requestId = request.requestId;
    answer.response.method = method;
    answer.routed = runtime_->HandleUiRequest(request, answer.response, answer.rawPayload);
    return answer;
  }

  RecordingUiServer* server_ = nullptr;
};

// Every method the desktop program may ask for, with its error group.
struct MethodCase {
  const char* method;
  UiGuard guard;
  const char* logText;
};
constexpr UiGuard kLogged = UiGuard::Logged;
const MethodCase kMethodCases[] = {
    {"router.status", UiGuard::Router, ""},
    {"router.configure", UiGuard::Router, ""},
    {"router.mac_notifications", UiGuard::Router, ""},
    {"router.accept", UiGuard::Router, ""},
    {"router.check", UiGuard::Router, ""},
    {"router.forget", UiGuard::Router, ""},
    {"router.detection", UiGuard::Router, ""},
    {"settings.get_discard_storage", kLogged, "Failed to handle discard storage settings request"},
    {"settings.set_discard_storage", kLogged, "Failed to handle discard storage settings request"},
    {"settings.get_security_detection", kLogged, "Failed to handle security detection settings request"},
    {"settings.set_security_detection", kLogged, "Failed to handle security detection settings request"},
    {"settings.get_passive_discovery", kLogged, "Failed to handle UI settings request"},
    {"settings.set_passive_discovery", kLogged, "Failed to handle UI settings request"},
    {"settings.get_statistics", kLogged, "Failed to handle statistics settings request"},
    {"settings.set_statistics", kLogged, "Failed to handle statistics settings request"},
    {"settings.get_dns_metadata", kLogged, "Failed to handle DNS metadata settings request"},
    {"settings.set_dns_metadata", kLogged, "Failed to handle DNS metadata settings request"},
    {"settings.get_browser_connector_enabled", kLogged, "Failed to handle UI settings request"},
    {"settings.set_browser_connector_enabled", kLogged, "Failed to handle UI settings request"},
    {"stats.get_traffic_stats", kLogged, "Failed to handle UI stats request"},
    {"stats.get_cnn_breakdown", kLogged, "Failed to handle UI CNN breakdown request"},
    {"stats.get_cnn_identity_report", kLogged, "Failed to handle UI CNN identity report request"},
    {"dns.query_ip_metadata", kLogged, "Failed to handle UI DNS metadata request"},
    {"dns.lookup_ip_names", kLogged, "Failed to look up stored IP names"},
    {"dns.get_ip_metadata_summary", kLogged, "Failed to handle UI DNS metadata summary request"},
    {"users.refresh_names", kLogged, "Failed to refresh user names"},
    {"settings.get_firewall_approvals", kLogged, "Failed to handle UI firewall approval request"},
    {"settings.set_firewall_approvals", kLogged, "Failed to handle UI firewall approval request"},
    {"firewall.list_pending_requests", kLogged, "Failed to handle UI firewall approval request"},
    {"firewall.get_emergency_stop", kLogged, "Failed to handle UI firewall approval request"},
    {"firewall.set_emergency_stop", kLogged, "Failed to handle UI firewall approval request"},
    {"firewall.resolve_requests", kLogged, "Failed to handle UI firewall approval request"},
    {"firewall.set_temporary_grant", kLogged, "Failed to handle UI firewall approval request"},
    {"firewall.resolve_request", kLogged, "Failed to handle UI firewall approval request"},
    {"security.list_events", kLogged, "Failed to handle UI security request"},
    {"security.acknowledge", kLogged, "Failed to handle UI security request"},
    {"security.get_event_detail", kLogged, "Failed to handle UI security request"},
    {"security.analyze_event", kLogged, "Failed to handle UI security request"},
    {"security.set_muted", kLogged, "Failed to handle UI security request"},
    {"discards.list", kLogged, "Failed to handle UI discards request"},
    {"discards.get_summary", kLogged, "Failed to handle UI discards request"},
    {"discards.get_overview", kLogged, "Failed to handle UI discards request"},
    {"discards.get_event_detail", kLogged, "Failed to handle UI discards request"},
    {"discards.inspect", kLogged, "Failed to handle UI discards request"},
    {"noise.list_patterns", kLogged, "Failed to handle UI noise-pattern request"},
    {"noise.set_enabled", kLogged, "Failed to handle UI noise-pattern request"},
    {"noise.add_pattern", kLogged, "Failed to handle UI noise-pattern request"},
    {"noise.delete_pattern", kLogged, "Failed to handle UI noise-pattern request"},
    {"apps.get_new", kLogged, "Failed to handle UI app metadata request"},
    {"apps.acknowledge", kLogged, "Failed to handle UI app metadata request"},
    {"apps.list", kLogged, "Failed to handle UI app metadata request"},
    {"apps.get_many", kLogged, "Failed to handle UI app metadata request"},
    {"apps.get_detail", kLogged, "Failed to handle UI app metadata request"},
    {"apps.refresh_one", kLogged, "Failed to handle UI app metadata request"},
    {"apps.refresh_metadata", kLogged, "Failed to handle UI app metadata request"},
    {"apps.set_firewall_policy", kLogged, "Failed to handle UI app metadata request"},
    {"apps.remove_deleted", kLogged, "Failed to handle UI app metadata request"},
    {"apps.get_icon", kLogged, "Failed to handle UI app metadata request"},
    {"overview.get_security_snapshot", UiGuard::Unguarded, ""},
    {"realtime.snapshot", UiGuard::Unlogged, ""},
    {"realtime.chart", UiGuard::Unlogged, ""},
    {"realtime.reset", UiGuard::Unlogged, ""},
    {"realtime.get_chart_settings", UiGuard::Unlogged, ""},
    {"realtime.set_chart_settings", UiGuard::Unlogged, ""},
    {"realtime.set_policy", UiGuard::Unlogged, ""},
    {"realtime.get_port_service", UiGuard::Unlogged, ""},
    {"overview.get_traffic_snapshot", kLogged, "Failed to handle UI Overview traffic snapshot request"},
    {"overview.get_snapshot", kLogged, "Failed to handle UI overview snapshot request"},
    {"local_devices.get_summary", kLogged, "Failed to handle UI device summary request"},
    {"local_devices.list", kLogged, "Failed to handle UI device list request"},
    {"local_devices.list_recent_endpoints", UiGuard::StandardOnly, "Failed to handle UI recent-endpoint list request"},
    {"local_devices.get_detail", kLogged, "Failed to handle UI device detail request"},
    {"local_devices.compose", UiGuard::StandardOnly, "Failed to handle UI device compose request"},
    {"local_devices.prune", UiGuard::StandardOnly, "Failed to handle UI device prune request"},
    {"local_devices.try_hard_discovery", UiGuard::Unguarded, ""},
};

// The methods this build serves; every other one must say it is not
// available rather than pretend to succeed.
bool IsSettingsGroup(std::string_view method, std::string_view prefix) {
  return method.starts_with(prefix) && !method.ends_with("_firewall_approvals");
}

bool BuiltInThisBuild(const std::string& method) {
  return method == "dns.get_ip_metadata_summary" || method == "users.refresh_names" ||
         method == "dns.query_ip_metadata" || method == "apps.get_new" || method == "apps.acknowledge" ||
         method == "apps.refresh_metadata" || method == "security.list_events" || method == "security.acknowledge" ||
         method == "security.set_muted" || method == "noise.list_patterns" || method == "noise.set_enabled" ||
         method == "discards.inspect" || method == "discards.list" || method == "discards.get_summary" ||
         method == "discards.get_overview" || IsSettingsGroup(method, "settings.get_");
}

// Served methods that refuse these parameters with their own text.
std::optional<std::string_view> OwnRefusal(std::string_view method) {
  if (method == "dns.lookup_ip_names") return "items must list at most 256 addresses.";  // they name no addresses
  if (method == "apps.get_icon") return "Invalid icon token.";
  if (method == "noise.add_pattern") return "label is required";
  if (method == "noise.delete_pattern") return "pattern not found, or builtin patterns can only be disabled";
  if (method == "security.get_event_detail" || method == "security.analyze_event") return "security event not found";
  if (method == "discards.get_event_detail") return "discard event not found";
  if (method == "realtime.get_port_service") {
    return "protocol and port are required and must be valid IP protocol and port numbers.";
  }
  return std::nullopt;
}

TEST_F(UiDispatchTest, EveryMethodIsRoutedAndOneWithoutItsHandlerSaysItIsNotAvailable) {
  for (const MethodCase& c : kMethodCases) {
    SCOPED_TRACE(c.method);
    const Answer answer = Dispatch(c.method, "{\"appIds\":[1],\"id\":2}");
    EXPECT_TRUE(answer.routed);
    if (BuiltInThisBuild(c.method)) {
      EXPECT_TRUE(answer.response.success);
      continue;
    }
    EXPECT_FALSE(answer.response.success);
    if (const std::optional<std::string_view> refusal = OwnRefusal(c.method)) {
      EXPECT_EQ(answer.response.message, *refusal);
      continue;
    }
    if (IsSettingsGroup(c.method, "settings.set_")) {
      // Served, and the parameters hold none of the setter's values.
      EXPECT_NE(answer.response.message, kUnavailable);
      continue;
    }
    EXPECT_EQ(answer.response.message, kUnavailable);
    EXPECT_TRUE(answer.rawPayload.empty());
  }
  // Only the acknowledgement announces anything: a method that is not
  // available changed nothing.
  for (const PublishedEvent& event : server_->Events()) {
    EXPECT_EQ(event.topic, "state.changed");
    EXPECT_NE(event.body.find(R"("domain":"apps")"), std::string::npos) << event.body;
    EXPECT_NE(event.body.find(R"("new")"), std::string::npos) << event.body;
  }
}

TEST_F(UiDispatchTest, EveryMethodHasTheErrorGroupOfItsArea) {
  for (const MethodCase& c : kMethodCases) {
    SCOPED_TRACE(c.method);
    const UiMethodEntry* entry = FindUiMethod(c.method);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->group->guard, c.guard);
    EXPECT_EQ(entry->group->logText, c.logText);
  }
}

TEST_F(UiDispatchTest, ANameThatIsNotExactlyAMethodIsUnknownAndLeavesTheResponseAlone) {
  std::vector<std::string> names = {"", "router", "Router.status", "ROUTER.STATUS", "rout", "say_hello",
                                    "dns.get_ip_metadata_summary ", " dns.get_ip_metadata_summary",
                                    "dns.get_ip_metadata_summar", "dns.get_ip_metadata_summaryx",
                                    std::string("apps.list\0", 10)};
  for (const MethodCase& c : kMethodCases) {
    std::string upper = c.method;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    names.push_back(upper);
    if (std::string_view(c.method).starts_with("router.")) continue;
    std::string firstUpper = c.method;
    firstUpper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(firstUpper[0])));
    names.push_back(firstUpper);
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Answer answer = Dispatch(name);
    EXPECT_FALSE(answer.routed);
    EXPECT_FALSE(answer.response.success);
    EXPECT_TRUE(answer.response.message.empty());
  }
}

TEST_F(UiDispatchTest, EveryNameAfterTheRouterPrefixGoesToTheRouterWatch) {
  for (const char* name : {"router.", "router.unknown_operation", "router.Status"}) {
    SCOPED_TRACE(name);
    const UiMethodEntry* entry = FindUiMethod(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->group->guard, UiGuard::Router);
    EXPECT_TRUE(Dispatch(name).routed);
  }
}

// A router watch that answers as a test scripts it and keeps what it was
// asked.
class ScriptedRouterWatch final : public RouterWatchComponent {
 public:
  void Start(AppDb&, std::function<void()>) override {}
  void Stop() override {}
  void SetPowerSuspended(bool) override {}
  void NotifyNetworkChange() override {}
  std::string HandleRequest(std::string_view method, std::string_view parameters) override {
    asked.emplace_back(method, parameters);
    if (parameters == "invalid") throw std::invalid_argument("Invalid router numeric value.");
    if (parameters == "odd") throw 42;
    return "{\"success\":true}";
  }
  std::vector<std::pair<std::string, std::string>> asked;
};

struct RouterAnswer {
  const char* parameters;
  bool success;
  const char* message;
};

TEST_F(RuntimeTest, TheRouterMethodsGetTheWatchsReplyOrItsErrorText) {
  auto watch = std::make_unique<ScriptedRouterWatch>();
  ScriptedRouterWatch* scripted = watch.get();
  RuntimeComponents components;
  components.routerWatch = std::move(watch);
  MakeRuntime(std::move(components));
  const RouterAnswer answers[] = {
      {R"({"offset":0})", true, R"({"success":true})"},
      {"invalid", false, "Invalid router numeric value."},
      {"odd", false, "The router monitoring request could not be completed."},
  };
  for (const RouterAnswer& a : answers) {
    SCOPED_TRACE(a.parameters);
    ui::Envelope request;
    request.kind = static_cast<std::uint32_t>(ui::EnvelopeKind::Request);
    request.method = "router.accept";
    request.message = a.parameters;
    ui::Envelope response;
    RawPayload raw;
    ASSERT_TRUE(runtime_->HandleUiRequest(request, response, raw));
    EXPECT_EQ(response.success, a.success);
    EXPECT_EQ(response.message, a.message);
    ASSERT_FALSE(scripted->asked.empty());
    EXPECT_EQ(scripted->asked.back(), (std::pair<std::string, std::string>{"router.accept", a.parameters}));
  }
  EXPECT_EQ(scripted->asked.size(), 3u);
}

IpMetadataRecord NameRecord(std::uint8_t lastByte, std::string name, std::string source) {
  IpMetadataRecord record;
  record.addressFamily = 4;
  record.address = {10, 0, 0, lastByte};
  record.name = name + ".";
  record.normalizedName = std::move(name);
  record.source = std::move(source);
  record.recordType = "A";
  record.confidence = 50;
  record.firstSeen = 100;
  record.lastSeen = 100;
  record.hitCount = 1;
  return record;
}

TEST_F(UiDispatchTest, TheDnsSummaryRepliesTheFourCountsInOrderWithoutWhiteSpace) {
  runtime_->Database().Open();
  // 4 names on 3 addresses; 1 from the DNS cache, 2 from the browser.
  runtime_->Database().UpsertIpMetadata({NameRecord(1, "a.example", "dnsCache"), NameRecord(2, "b.example", "browser"),
                                         NameRecord(2, "c.example", "browser"), NameRecord(3, "d.example", "reverseDns")});
  const Answer answer = Dispatch("dns.get_ip_metadata_summary", "{\"totalUniqueDomains\":9}");
  EXPECT_TRUE(answer.routed);
  EXPECT_TRUE(answer.response.success);
  EXPECT_EQ(answer.response.message,
            "{\"totalUniqueDomains\":4,\"totalUniqueIpAddresses\":3,\"dnsCacheUniqueDomains\":1,"
            "\"browserUniqueDomains\":2}");
  EXPECT_TRUE(answer.rawPayload.empty());
  EXPECT_EQ(answer.response.requestId, "r-1");
}

TEST_F(UiDispatchTest, StateRevisionsStartAtOneAndRunOnAcrossDomains) {
  runtime_->PublishStateChanged("settings", {"discardStorage"});
  runtime_->PublishStateChanged("apps", {"metadata", "list", "firewall"});
  runtime_->PublishStateChanged("realtime", {});
  EXPECT_EQ(server_->Events(),
            (std::vector<PublishedEvent>{
                {"state.changed", "{\"domain\":\"settings\",\"revision\":1,\"keys\":[\"discardStorage\"]}"},
                {"state.changed", "{\"domain\":\"apps\",\"revision\":2,\"keys\":[\"metadata\",\"list\",\"firewall\"]}"},
                {"state.changed", "{\"domain\":\"realtime\",\"revision\":3,\"keys\":[]}"},
            }));
}

TEST_F(UiDispatchTest, AQuoteInADomainOrKeyIsEscaped) {
  runtime_->PublishStateChanged("se\"t", {"a\"b", "c\\d"});
  EXPECT_EQ(server_->Events(),
            (std::vector<PublishedEvent>{
                {"state.changed", "{\"domain\":\"se\\\"t\",\"revision\":1,\"keys\":[\"a\\\"b\",\"c\\\\d\"]}"}}));
}

TEST_F(UiDispatchTest, AMetadataChangeSendsItsBodyThenAnAppsStateChange) {
  runtime_->PublishAppsMetadataChanged({7, 3});
  runtime_->PublishAppsMetadataChanged({12});
  EXPECT_EQ(server_->Events(),
            (std::vector<PublishedEvent>{
                {"apps.metadata_changed", "{\"changedAppIds\":[7,3],\"metadataRevision\":1}"},
                {"state.changed", "{\"domain\":\"apps\",\"revision\":1,\"keys\":[\"metadata\"]}"},
                {"apps.metadata_changed", "{\"changedAppIds\":[12],\"metadataRevision\":2}"},
                {"state.changed", "{\"domain\":\"apps\",\"revision\":2,\"keys\":[\"metadata\"]}"},
            }));
}

TEST_F(UiDispatchTest, AnEmptyMetadataChangePublishesAndCountsNothing) {
  runtime_->PublishAppsMetadataChanged({});
  EXPECT_TRUE(server_->Events().empty());
  runtime_->PublishAppsMetadataChanged({5});
  EXPECT_EQ(server_->Events(),
            (std::vector<PublishedEvent>{
                {"apps.metadata_changed", "{\"changedAppIds\":[5],\"metadataRevision\":1}"},
                {"state.changed", "{\"domain\":\"apps\",\"revision\":1,\"keys\":[\"metadata\"]}"},
            }));
}

TEST_F(UiDispatchTest, RevisionsCountWhileNoClientIsConnected) {
  server_->SetClientsConnected(false);
  runtime_->PublishStateChanged("firewall", {"emergencyStop"});
  runtime_->PublishAppsMetadataChanged({1});
  server_->SetClientsConnected(true);
  runtime_->PublishAppsMetadataChanged({2});
  EXPECT_EQ(server_->Events(),
            (std::vector<PublishedEvent>{
                {"apps.metadata_changed", "{\"changedAppIds\":[2],\"metadataRevision\":2}"},
                {"state.changed", "{\"domain\":\"apps\",\"revision\":3,\"keys\":[\"metadata\"]}"},
            }));
}

TEST_F(UiDispatchTest, AFailedBroadcastReachesThePublisher) {
  server_->SetFailing();
  EXPECT_THROW(runtime_->PublishStateChanged("apps", {"new"}), std::runtime_error);
}

TEST(UiDispatchWithoutServerTest, PublishingWithoutAUiPipeServerDoesNotFail) {
  platform::TestMachine machine;
  ServiceRuntime runtime(RuntimeComponents{}, RuntimeTiming{});
  EXPECT_NO_THROW(runtime.PublishStateChanged("apps", {"new"}));
  EXPECT_NO_THROW(runtime.PublishAppsMetadataChanged({1, 2}));
}

}  // namespace
}  // namespace quill
