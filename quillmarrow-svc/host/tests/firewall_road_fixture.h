// The decision road under test: a running ServiceRuntime with the firewall
// slots over an in-process filtering engine, a scripted driver that holds
// the requests a test sets and records the verdicts, a UI pipe server that
// records the events, and an application metadata resolver whose answers
// the test sets.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "common/tests/service_log_capture.h"
#include "database/observed_app.h"
#include "firewall/tests/ask_batch_builder.h"
#include "firewall/tests/drive_table_environment.h"
#include "firewall/tests/identity_snapshot_answer.h"
#include "host/runtime_firewall.h"
#include "host/runtime_firewall_components.h"
#include "host/tests/engine_filters.h"
#include "host/tests/runtime_fixture.h"
#include "platform/filtering_engine.h"
#include "ui/envelope.h"

namespace quill::testing {

// An id as the requests' JSON writes it.
inline std::string Id(std::int64_t id) { return std::to_string(id); }

struct RecordedEvent {
  std::string topic;
  std::string body;
};

class RecordingUiPipeServer final : public UiPipeServerComponent {
 public:
  void InstallRequestHandler(ServiceRuntime&) override {}
  void Start(std::chrono::steady_clock::time_point) override {}
  void Stop() override {}
  void BroadcastEvent(std::string_view topic, std::string_view body) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(topic), std::string(body)});
  }
  bool HasClients() override {
    std::lock_guard lock(mutex_);
    return clients_;
  }
  void SetClients(bool clients) {
    std::lock_guard lock(mutex_);
    clients_ = clients;
  }
  // The bodies of `topic` since the last call, in order.
  std::vector<std::string> Take(std::string_view topic) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> bodies;
    std::vector<RecordedEvent> rest;
    for (RecordedEvent& event : events_) {
      if (event.topic == topic) {
        bodies.push_back(std::move(event.body));
      } else {
        rest.push_back(std::move(event));
      }
    }
    events_ = std::move(rest);
    return bodies;
  }
  // Every event since the last call, in order.
  std::vector<RecordedEvent> TakeAll() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  bool clients_ = true;
};

// Answers RefreshApp with the stored record, its signature as the test set
// it; records every call.
class ScriptedAppMetadataResolver final : public AppMetadataResolverComponent {
 public:
  struct Signature {
    std::string status;
    std::string signer;
  };
  void SetChangedCallback(ChangedCallback) override {}
  void Start(AppDb&) override {}
  void Wake() override {}
  void Stop() override {}
  std::optional<AppMetadataRecord> RefreshApp(std::int64_t appId, bool verifySignature) override {
    std::function<void()> onRefresh;
    {
      std::lock_guard lock(mutex_);
      onRefresh = onRefresh_;
    }
    if (onRefresh) onRefresh();
    std::lock_guard lock(mutex_);
    calls_.push_back({appId, verifySignature});
    if (database_ == nullptr) return std::nullopt;
    std::vector<AppMetadataRecord> records = database_->GetAppMetadataByIds({appId});
    if (records.empty()) return std::nullopt;
    if (const auto signature = signatures_.find(appId); signature != signatures_.end()) {
      records.front().signatureStatus = signature->second.status;
      records.front().signatureSigner = signature->second.signer;
    }
    return records.front();
  }
  void Attach(AppDb& database) {
    std::lock_guard lock(mutex_);
    database_ = &database;
  }
  void SetSignature(std::int64_t appId, Signature signature) {
    std::lock_guard lock(mutex_);
    signatures_[appId] = std::move(signature);
  }
  // Runs inside every RefreshApp, before it answers.
  void OnRefresh(std::function<void()> onRefresh) {
    std::lock_guard lock(mutex_);
    onRefresh_ = std::move(onRefresh);
  }
  std::vector<std::pair<std::int64_t, bool>> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  AppDb* database_ = nullptr;
  std::map<std::int64_t, Signature> signatures_;
  std::function<void()> onRefresh_;
  std::vector<std::pair<std::int64_t, bool>> calls_;
};

// A verdict the scripted driver took.
struct SentVerdict {
  std::uint64_t requestId = 0;
  std::uint32_t verdict = 0;
  bool operator==(const SentVerdict&) const = default;
};

inline void PrintTo(const SentVerdict& verdict, std::ostream* out) {
  *out << "{" << verdict.requestId << "," << verdict.verdict << "}";
}

// A registered application.
struct TestApp {
  std::int64_t appId = 0;
  std::int64_t appIdentityId = 0;
};

// The service's engine objects over an engine of their own, apart from the
// runtime's: for handler calls whose lock or closed sessions a test needs.
struct DetachedFirewall {
  platform::FilteringEngine engine;
  RuntimeFirewall firewall{engine};
};

class FirewallRoadTest : public RuntimeTest {
 protected:
  static constexpr char16_t kAppFolder[] = u"C:\\Apps";

  // Whether the application's identity has a pending approval.
  bool IsPending(const TestApp& app) {
    for (const PendingFirewallApproval& approval : runtime_->Database().GetPendingFirewallApprovals()) {
      if (approval.appIdentityId == app.appIdentityId) return true;
    }
    return false;
  }

  // The identity's stored (incoming, outgoing) decision, if any.
  std::optional<std::pair<std::int32_t, std::int32_t>> Policy(const TestApp& app) {
    const auto policy = runtime_->Database().GetAppIdentityFirewallPolicy(app.appIdentityId);
    if (!policy) return std::nullopt;
    return std::make_pair(policy->fwActionIn, policy->fwActionOut);
  }

  // Writes `configYaml` (lines of quillsvc-config.yaml) and starts the
  // runtime with the firewall slots.
  void StartRoad(const std::string& configYaml = {}) {
    machine_.MakeFolder(kAppFolder);
    if (!configYaml.empty()) {
      machine_.MakeFolder(u"C:\\ProgramData\\Tallowmere\\Quillmarrow");
      machine_.WriteFile(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml", configYaml);
    }
    InstallDriver();
    ScriptDriverRequests();
    RuntimeComponents components;
    firewall_ = AddFirewallComponents(components, engine_);
    auto pipe = std::make_unique<RecordingUiPipeServer>();
    pipe_ = pipe.get();
    components.uiPipeServer = std::move(pipe);
    auto resolver = std::make_unique<ScriptedAppMetadataResolver>();
    resolver_ = resolver.get();
    components.appMetadataResolver = std::move(resolver);
    control_ = components.firewallControl.get();
    components.statistics = std::move(statistics_);
    components.routerWatch = std::move(routerWatch_);
    MakeRuntime(std::move(components));
    StartRunning();
    resolver_->Attach(runtime_->Database());
    log_.emplace();
  }

  // A program at C:\Apps\<name> (its file made when `exists`), registered
  // as the driver's identities are.
  TestApp RegisterApp(const std::u16string& name, bool exists = true) {
    const std::u16string path = std::u16string(kAppFolder) + u"\\" + name;
    if (exists) machine_.WriteFile(path, "MZ");
    ObservedApp app;
    app.path = path;
    std::vector<ObservedApp> apps{app};
    runtime_->Database().UpsertApps(apps);
    return {apps.front().appId, apps.front().appIdentityId};
  }

  // A held outbound TCP request of C:\Apps\<name> (device form on volume 3).
  static AskRecordSpec HeldRequest(std::uint64_t id, const std::u16string& name, std::uint32_t direction = 1) {
    AskRecordSpec spec;
    spec.requestId = id;
    spec.direction = direction;
    spec.imagePath = u"\\Device\\HarddiskVolume3\\Apps\\" + name;
    return spec;
  }

  // The driver numbers an application of this device path (path identity);
  // node snapshots list it from now on.
  void DriverKnows(const std::u16string& devicePath) {
    std::lock_guard lock(driverMutex_);
    driverApps_.push_back(devicePath);
  }
  std::size_t NodeDataCalls() const { return device_.CallsOf(IOCTL_QUILL_GET_NODE_DATA).size(); }

  void Hold(AskRecordSpec spec) {
    std::lock_guard lock(driverMutex_);
    held_.push_back(std::move(spec));
  }
  std::size_t HeldCount() {
    std::lock_guard lock(driverMutex_);
    return held_.size();
  }
  // The verdicts taken since the last call, in order.
  std::vector<SentVerdict> TakeVerdicts() {
    std::lock_guard lock(driverMutex_);
    return std::exchange(verdicts_, {});
  }

  // One ask pass, as the notification loop runs it.
  void RunIntake() { control_->ProcessAppFwRequests(*runtime_); }

  // The method's reply: {success, message}.
  std::pair<bool, std::string> Call(const std::string& method, const std::string& json = "{}") {
    ui::Envelope request;
    request.method = method;
    request.message = json;
    ui::Envelope response;
    RawPayload raw;
    EXPECT_TRUE(runtime_->HandleUiRequest(request, response, raw)) << method;
    return {response.success, response.message};
  }

  std::vector<std::u16string> RuleFilterNames() { return testing::RuleFilterNames(engine_); }

  // Filters in `engine` whose description starts with `prefix`.
  static std::size_t FiltersDescribed(platform::FilteringEngine& engine, std::u16string_view prefix) {
    const std::vector<platform::WfpFilter> filters = AllEngineFilters(engine);
    return std::count_if(filters.begin(), filters.end(), [&](const platform::WfpFilter& filter) {
      return filter.displayData.description.starts_with(prefix);
    });
  }

  // Runs SQL on the service's database file through a connection of its own.
  void RunSql(const std::string& statement) {
    const std::string file = machine_.HostPath(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << file;
    sqlite3_busy_timeout(db, 20000);
    char* error = nullptr;
    const int result = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(result, SQLITE_OK) << (error ? error : "") << " in " << statement;
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // `count` visible applications of identities of their own, each updated
  // after the application `newerThan`.
  void SeedNewerApplications(int count, const TestApp& newerThan) {
    const std::string base = "(SELECT updatedTime FROM apps WHERE id = " + std::to_string(newerThan.appId) + ")";
    RunSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
           ") INSERT INTO appIdentities(identityKind, identityKey, memberCount, createdTime, updatedTime) "
           "SELECT 'path', 'filler:' || i, 1, " + base + " + i, " + base + " + i FROM n;"
           "INSERT INTO apps(appIdentityId, sid, path, sidType, createdTime, updatedTime) "
           "SELECT i.id, t.sid, 'C:\\Apps\\filler-' || i.id || '.exe', t.sidType, i.createdTime, i.updatedTime "
           "FROM appIdentities i, apps t WHERE t.id = " + std::to_string(newerThan.appId) +
           " AND i.identityKey LIKE 'filler:%';");
  }

  platform::FilteringEngine engine_;
  // Every level of the service log from the start on (the file has Info and above).
  std::optional<ServiceLogCapture> log_;
  RecordingUiPipeServer* pipe_ = nullptr;
  ScriptedAppMetadataResolver* resolver_ = nullptr;
  FirewallControlComponent* control_ = nullptr;
  std::shared_ptr<RuntimeFirewall> firewall_;
  // The statistics slot StartRoad fills when a test sets it; none otherwise.
  std::unique_ptr<StatisticsComponent> statistics_;
  // The same for the router watch slot.
  std::unique_ptr<RouterWatchComponent> routerWatch_;

 private:
  // The driver's ask requests: the held list; a verdict takes a held
  // request out, and one for a request not held fails as in the driver.
  void ScriptDriverRequests() {
    device_.On(IOCTL_QUILL_GET_NODE_DATA, [this](const ScriptedCall& call) {
      std::lock_guard lock(driverMutex_);
      return IdentitySnapshotAnswer(call, driverApps_);
    });
    device_.On(IOCTL_QUILL_GET_ASK_REQUESTS, [this](const ScriptedCall& call) {
      std::lock_guard lock(driverMutex_);
      std::vector<Bytes> records;
      for (const AskRecordSpec& spec : held_) records.push_back(EncodeAskRecord(spec));
      const Bytes batch = EncodeAskBatch(records);
      if (batch.size() > call.outputLength) {
        return ScriptedAnswer{platform::STATUS_BUFFER_TOO_SMALL, 4, U32Bytes(static_cast<std::uint32_t>(batch.size()))};
      }
      return ScriptedAnswer{platform::STATUS_SUCCESS, static_cast<std::uint32_t>(batch.size()), batch};
    });
    device_.On(IOCTL_QUILL_SET_VERDICT, [this](const ScriptedCall& call) {
      const std::uint64_t id = GetU32(call.input, 0) | (std::uint64_t{GetU32(call.input, 4)} << 32);
      const std::uint32_t verdict = GetU32(call.input, 8);
      std::lock_guard lock(driverMutex_);
      const auto found = std::find_if(held_.begin(), held_.end(),
                                      [id](const AskRecordSpec& spec) { return spec.requestId == id; });
      if (found == held_.end()) return ScriptedAnswer{platform::STATUS_NOT_FOUND, 0, {}};
      held_.erase(found);
      verdicts_.push_back({id, verdict});
      return ScriptedAnswer{};
    });
  }

  std::mutex driverMutex_;
  std::vector<AskRecordSpec> held_;      // driverMutex_
  std::vector<SentVerdict> verdicts_;    // driverMutex_
  std::vector<std::u16string> driverApps_;  // driverMutex_
};

}  // namespace quill::testing
