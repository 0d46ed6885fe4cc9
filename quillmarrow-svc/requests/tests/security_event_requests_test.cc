// The security-event requests on a running runtime: the list's split,
// limits and pending ids, acknowledgement and muting, the detail with its
// names, binding, device, application and stored analysis, the analysis of
// an event's discards, and the announcements of recorded events. Stored
// rows are written with a connection of the test's own; python3's json
// module checks that every reply parses and keeps its key order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/system_clock_now.h"
#include "common/request_json.h"
#include "config/sensitive_service.h"
#include "host/tests/firewall_road_fixture.h"
#include "platform/clock.h"
#include "ui/utf8_text.h"

namespace quill::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One stored localSecurityEvents row; blobs as hex, empty for NULL.
struct StoredEvent {
  std::string category = "portScan";
  std::int32_t severity = 60;
  std::int64_t firstSeen = 0;  // 0: the fixture's default window
  std::int64_t lastSeen = 0;
  std::int32_t interfaceIndex = 7;
  std::int32_t family = 4;
  std::string ip = "c0a80114";  // 192.168.1.20
  std::string mac;
  std::string deviceId = "NULL";
  bool acknowledged = false;
  bool muted = false;
  std::string analysisJson = "NULL";  // SQL text
  std::int64_t appIdentityId = 0;
  std::string detail = "'probe'";  // SQL text

  StoredEvent& Category(std::string value) { return category = std::move(value), *this; }
  StoredEvent& Severity(std::int32_t value) { return severity = value, *this; }
  StoredEvent& At(std::string address) { return ip = std::move(address), *this; }
  StoredEvent& NoAddress() { return family = 0, ip.clear(), *this; }
  StoredEvent& Mac(std::string value) { return mac = std::move(value), *this; }
  StoredEvent& Device(std::int64_t id) { return deviceId = std::to_string(id), *this; }
  StoredEvent& Acknowledged() { return acknowledged = true, *this; }
  StoredEvent& Muted() { return muted = true, *this; }
  StoredEvent& Analysis(std::string sql) { return analysisJson = std::move(sql), *this; }
  StoredEvent& App(std::int64_t id) { return appIdentityId = id, *this; }
  StoredEvent& Window(std::int64_t first, std::int64_t last) { return firstSeen = first, lastSeen = last, *this; }
};

std::string Blob(const std::string& hex) { return hex.empty() ? "NULL" : "x'" + hex + "'"; }

// A file of the test's own, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    static std::mt19937_64 random{std::random_device{}()};
    path_ = (std::filesystem::temp_directory_path() / ("quill-security-test-" + std::to_string(random()))).string();
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Expressions over replies (`d`, as json.load reads them) checked by one
// python3 run for all of them: a string result is compared as it is, any
// other by its repr; a reply that does not parse fails its checks with the
// parser's error.
class PythonChecks {
 public:
  PythonChecks() = default;
  PythonChecks(const PythonChecks&) = delete;
  PythonChecks& operator=(const PythonChecks&) = delete;
  ~PythonChecks() { Run(); }

  void Expect(const std::string& json, std::string expression, std::string expected, std::string label = {}) {
    std::size_t reply = replies_.size();
    for (std::size_t i = 0; i < replies_.size(); ++i) {
      if (replies_[i] == json) reply = i;
    }
    if (reply == replies_.size()) replies_.push_back(json);
    checks_.push_back({reply, std::move(expression), std::move(expected), std::move(label)});
  }
  // The keys of the object at `path`, joined by ','.
  void Keys(const std::string& json, const std::string& path, std::string expected) {
    Expect(json, "','.join(" + path + ".keys())", std::move(expected));
  }

  void Run() {
    if (checks_.empty()) return;
    std::vector<std::unique_ptr<TempFile>> files;
    std::string script = "import json,sys\nout=[]\n";
    for (const std::string& reply : replies_) files.push_back(std::make_unique<TempFile>(reply));
    for (const Check& check : checks_) {
      script += "try:\n d=json.load(open(" + Quoted(files[check.reply]->Path()) + ",encoding='utf-8'))\n r=(" +
                check.expression + ")\n out.append(r if isinstance(r,str) else repr(r))\nexcept Exception as e:\n"
                " out.append('error: '+repr(e))\n";
    }
    script += "sys.stdout.write('\\x1e'.join(out))\n";
    const TempFile program(script);
    std::string output;
    if (FILE* pipe = popen((std::string("python3 ") + program.Path() + " 2>&1").c_str(), "r")) {
      char buffer[4096];
      while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
      pclose(pipe);
    }
    std::vector<std::string> results;
    for (std::size_t start = 0;;) {
      const std::size_t end = output.find('\x1e', start);
      results.push_back(output.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    ASSERT_EQ(results.size(), checks_.size()) << output;
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      EXPECT_EQ(results[i], checks_[i].expected) << checks_[i].label << " " << checks_[i].expression << " in "
                                                 << replies_[checks_[i].reply].substr(0, 400);
    }
    checks_.clear();
    replies_.clear();
  }

 private:
  struct Check {
    std::size_t reply;
    std::string expression;
    std::string expected;
    std::string label;
  };
  static std::string Quoted(const char* path) { return std::string("'") + path + "'"; }
  std::vector<std::string> replies_;
  std::vector<Check> checks_;
};

class SecurityRequestsTest : public FirewallRoadTest {
 public:  // the case tables' lambdas write through a reference to the fixture
  void SetUp() override {
    StartRoad();
    now_ = SystemClockToUnixSeconds(SystemClockNow());
  }

  std::int64_t Insert(const StoredEvent& e) {
    const std::int64_t first = e.firstSeen != 0 ? e.firstSeen : now_ - 100;
    const std::int64_t last = e.lastSeen != 0 ? e.lastSeen : now_ - 50;
    RunSql("INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, addressFamily, "
           "ipAddr, macAddr, deviceId, acknowledged, muted, analysisJson, appIdentityId, detail) VALUES('" +
           e.category + "', " + std::to_string(e.severity) + ", " + std::to_string(first) + ", " +
           std::to_string(last) + ", " + std::to_string(e.interfaceIndex) + ", " + std::to_string(e.family) + ", " +
           Blob(e.ip) + ", " + Blob(e.mac) + ", " + e.deviceId + ", " + (e.acknowledged ? "1" : "0") + ", " +
           (e.muted ? "1" : "0") + ", " + e.analysisJson + ", " +
           (e.appIdentityId > 0 ? std::to_string(e.appIdentityId) : std::string("NULL")) + ", " + e.detail + ");");
    return std::stoll(Sql("SELECT MAX(id) FROM localSecurityEvents;"));
  }

  // A name of 192.168.1.x (hex `ip`) seen during [firstSeen, lastSeen].
  void InsertName(const std::string& ip, const std::string& name, std::int32_t confidence, std::int64_t firstSeen,
                  std::int64_t lastSeen, std::int64_t expiresAt = 0) {
    RunSql("INSERT INTO ipMetadata(addressFamily, address, name, normalizedName, source, recordType, confidence, "
           "firstSeen, lastSeen, expiresAt, hitCount) VALUES(4, x'" + ip + "', '" + name + "', '" + name + "_" +
           std::to_string(confidence) + "', 'dns', 'A', " + std::to_string(confidence) + ", " +
           std::to_string(firstSeen) + ", " + std::to_string(lastSeen) + ", " + std::to_string(expiresAt) + ", 1);");
  }

  // A live device named `name` that holds the address on interface 7.
  std::int64_t InsertDevice(const std::string& ip, const std::string& name, const std::string& mac = {}) {
    RunSql("INSERT INTO localDevices(firstSeen, lastSeen, confidenceScore, bestName, bestIpAddr, bestMacAddr) VALUES(" +
           std::to_string(now_ - 1000) + ", " + std::to_string(now_) + ", 50, '" + name + "', x'" + ip + "', " +
           Blob(mac) + ");");
    const std::int64_t id = std::stoll(Sql("SELECT MAX(id) FROM localDevices;"));
    RunSql("INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
           "interfaceIndex, addressFamily, ipAddr, macAddr) VALUES(" + std::to_string(id) + ", " +
           std::to_string(now_ - 1000) + ", " + std::to_string(now_) + ", 'neighbor', 'test', 40, 7, 4, x'" + ip +
           "', " + Blob(mac) + ");");
    return id;
  }

  void InsertBinding(const std::string& ip, const std::string& mac, std::int32_t changeCount) {
    RunSql("INSERT INTO localAddressBindings(interfaceIndex, addressFamily, ipAddr, macAddr, firstSeen, lastSeen, "
           "changeCount, lastConfirmedTime) VALUES(7, 4, x'" + ip + "', x'" + mac + "', " + std::to_string(now_ - 500) +
           ", " + std::to_string(now_) + ", " + std::to_string(changeCount) + ", " + std::to_string(now_) + ");");
  }

  // `count` inbound discards from 192.168.1.x (hex `ip`) on interface 7 in
  // the last hour: mDNS chatter when `noise`, else TCP to port 22.
  void InsertDiscards(const std::string& ip, int count, bool noise) {
    if (count == 0) return;
    const std::int64_t time = platform::UnixSecondsToFileTime(now_ - 600);
    RunSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
           ") INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, "
           "localAddr, remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, "
           "discardModule, discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount) SELECT " +
           std::to_string(time) + " + i, 0, 44, 0, 0, 4, " + (noise ? "17" : "6") + ", x'c0a80105', x'" + ip + "', " +
           (noise ? "5353" : "22") + ", 40000 + i, 7, 0, 1, 1, 4, 0, 4, 0, 1, 1 FROM n;");
  }

  std::string Sql(const std::string& query) {
    std::string out;
    const std::string file = machine_.HostPath(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 20000);
    sqlite3_exec(
        db, query.c_str(),
        [](void* target, int columns, char** values, char**) {
          auto& text = *static_cast<std::string*>(target);
          if (!text.empty()) text += '\n';
          for (int i = 0; i < columns; ++i) {
            if (i > 0) text += '|';
            text += values[i] != nullptr ? values[i] : "";
          }
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  // A successful reply, failing the test otherwise.
  std::string Reply(const std::string& method, const std::string& json) {
    const auto [success, message] = Call(method, json);
    EXPECT_TRUE(success) << method << " " << json << ": " << message;
    return message;
  }
  std::string Detail(std::int64_t id) { return Reply("security.get_event_detail", "{\"id\":" + Id(id) + "}"); }

  std::int64_t now_ = 0;
};

TEST_F(SecurityRequestsTest, TheListSplitsAtSeverity40AndClampsTheInformationLimit) {
  const std::int64_t info = Insert(StoredEvent().Category("newDevice").Severity(39));
  const std::int64_t threat = Insert(StoredEvent().Category("rogueRouter").Severity(40));
  Insert(StoredEvent().Category("newDevice").Severity(0).Muted().Window(now_ - 300, now_ - 200));
  RunSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) INSERT INTO "
         "localSecurityEvents(category, severity, firstSeen, lastSeen, acknowledged) SELECT 'newDevice', 10, " +
         std::to_string(now_ - 5000) + ", " + std::to_string(now_ - 5000) + " - i, 1 FROM n;");

  PythonChecks python;
  const std::string reply = Reply("security.list_events", "{}");
  python.Keys(reply, "d", "threats,info,infoTotal,infoUnacknowledged,unacknowledgedIds");
  python.Expect(reply, "[e['id'] for e in d['threats']]", "[" + Id(threat) + "]");
  python.Expect(reply, "d['info'][0]['id'], d['infoTotal'], d['infoUnacknowledged']", "(" + Id(info) + ", 602, 1)");
  // Both kinds wait for the user; the muted event and the acknowledged ones do not.
  python.Expect(reply, "d['unacknowledgedIds']", "[" + Id(info) + ", " + Id(threat) + "]");

  struct Case {
    const char* parameters;
    const char* infoListed;
  };
  for (const Case& c : {Case{R"({"infoLimit":0})", "1"}, Case{R"({"infoLimit":9999})", "500"},
                        Case{"{}", "500"}, Case{R"({"infoLimit":"x"})", "500"}, Case{R"({"infoLimit":-7})", "1"},
                        Case{R"({"infoLimit":2})", "2"}}) {
    python.Expect(Reply("security.list_events", c.parameters), "len(d['info'])", c.infoListed, c.parameters);
  }
}

TEST_F(SecurityRequestsTest, AcknowledgeAndMuteCountTheRowsTheyChange) {
  const std::int64_t a = Insert(StoredEvent());
  const std::int64_t b = Insert(StoredEvent().At("c0a80115"));
  EXPECT_EQ(Reply("security.acknowledge", "{\"ids\":[" + Id(a) + ",424242]}"), R"({"acknowledged":1})");
  EXPECT_EQ(Reply("security.set_muted", "{\"ids\":[" + Id(b) + "]}"), R"({"updated":1})");  // "muted" omitted mutes
  EXPECT_EQ(Sql("SELECT id, acknowledged, muted FROM localSecurityEvents ORDER BY id;"),
            Id(a) + "|1|0\n" + Id(b) + "|0|1");
  EXPECT_EQ(Reply("security.set_muted", "{\"ids\":[" + Id(b) + "],\"muted\":false}"), R"({"updated":1})");
  EXPECT_EQ(Sql("SELECT muted FROM localSecurityEvents WHERE id = " + Id(b) + ";"), "0");
  EXPECT_THAT(Reply("security.list_events", "{}"), HasSubstr("\"unacknowledgedIds\":[" + Id(b) + "]}"));

  // Shapes that name no stored event change nothing and count 0.
  std::string many = "{\"ids\":[";
  for (int i = 0; i < 100000; ++i) many += (i > 0 ? ",-" : "-") + std::to_string(i + 1);
  many += "]}";
  for (const std::string& bad :
       {std::string("{}"), std::string(R"({"ids":[]})"), std::string(R"({"ids":[-1,0,-9223372036854775808]})"),
        std::string(R"({"ids":[9223372036854775808,99999999999999999999]})"), std::string(R"({"ids":["x","y"]})"),
        std::string(R"({"ids":7})"), std::string(R"({"ids":[)"), many}) {
    SCOPED_TRACE(bad.substr(0, 60));
    EXPECT_EQ(Reply("security.acknowledge", bad), R"({"acknowledged":0})");
    EXPECT_EQ(Reply("security.set_muted", bad), R"({"updated":0})");
  }
  EXPECT_EQ(Sql("SELECT id, acknowledged, muted FROM localSecurityEvents ORDER BY id;"),
            Id(a) + "|1|0\n" + Id(b) + "|0|0");
}

TEST_F(SecurityRequestsTest, DetailAndAnalysisRefuseAnIdThatNamesNoEvent) {
  Insert(StoredEvent());
  for (const char* bad : {R"({"id":0})", R"({"id":-1})", R"({"id":424242})", R"({"id":"1"})", "{}",
                          R"({"id":99999999999999999999})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Call("security.get_event_detail", bad), std::make_pair(false, std::string("security event not found")));
    EXPECT_EQ(Call("security.analyze_event", bad), std::make_pair(false, std::string("security event not found")));
  }
  const std::int64_t noSubject = Insert(StoredEvent().Category("routerSshKeyChanged").NoAddress());
  EXPECT_EQ(Call("security.analyze_event", "{\"id\":" + Id(noSubject) + "}"),
            std::make_pair(false, std::string("event has no network subject")));
  EXPECT_THAT(Detail(noSubject),
              HasSubstr(R"("ipNames":[],"binding":null,"device":null,"deviceAssociation":"none","app":null,)"
                        R"("recentActivity":{"kind":"none","windowHours":24,"inbound":[],"outbound":[]},)"
                        R"("analysis":null})"));
}

TEST_F(SecurityRequestsTest, NamesInTheWindowGiveAtMostTwentyAndTheBestNamesTheSource) {
  const std::int64_t id = Insert(StoredEvent());  // first seen now - 100, last seen now - 50
  InsertName("c0a80114", "", 100, now_ - 100, now_ - 50);  // never counts, though the most confident
  for (int i = 0; i < 25; ++i) InsertName("c0a80114", "host" + std::to_string(10 + i), 90 - i, now_ - 90, now_ - 60);
  PythonChecks python;
  const std::string detail = Detail(id);
  python.Expect(detail, "len(d['ipNames']), d['ipNames'][0]['name'], d['ipNames'][19]['name']",
                "(20, 'host10', 'host29')");
  python.Expect(detail, "d['event']['sourceName'], d['event']['sourceNameAssociation']",
                "('host10', 'observedHostname')");
  python.Expect(Reply("security.list_events", "{}"),
                "d['threats'][0]['sourceName'], d['threats'][0]['sourceNameAssociation']",
                "('host10', 'observedHostname')");
}

TEST_F(SecurityRequestsTest, ANameCountsWithinThreeHundredSecondsOfTheSighting) {
  struct Case {
    const char* name;
    std::int64_t firstSeen;  // relative to the event's first sighting
    std::int64_t lastSeen;
    std::int64_t expiresAt;  // 0: never
    bool listed;
  };
  // Each event is seen for 100 s from now - 1000.
  const std::vector<Case> cases = {
      {"last seen 400 s before, no expiry", -500, -400, 0, false},
      {"last seen 400 s before, expired 200 s before", -500, -400, -200, true},
      {"expires after the first sighting", -500, -400, 10, true},
      {"an expiry before its last sighting counts as the last sighting", -500, -400, -450, false},
      {"first seen 300 s after the last sighting", 400, 500, 0, true},
      {"first seen 301 s after the last sighting", 401, 500, 0, false},
  };
  PythonChecks python;
  int host = 40;
  for (const Case& c : cases) {
    const std::string ip = "c0a801" + std::to_string(host++);
    const std::int64_t first = now_ - 1000;
    const std::int64_t id = Insert(StoredEvent().At(ip).Window(first, first + 100));
    InsertName(ip, "edge", 50, first + c.firstSeen, first + c.lastSeen, c.expiresAt == 0 ? 0 : first + c.expiresAt);
    python.Expect(Detail(id), "len(d['ipNames'])", c.listed ? "1" : "0", c.name);
  }
}

TEST_F(SecurityRequestsTest, ListAndDetailNameAProbeSourceAlike) {
  struct Case {
    const char* name;
    std::function<StoredEvent(SecurityRequestsTest&)> make;
    const char* context;  // sourceName|sourceNameAssociation|sourceMac|sourceMacAssociation
    const char* association;
  };
  const std::vector<Case> cases = {
      {"a name of the address only",
       [](SecurityRequestsTest& t) {
         t.InsertName("c0a80160", "nas.lan", 50, t.now_ - 100, t.now_ - 50);
         return StoredEvent().At("c0a80160");
       },
       "nas.lan|observedHostname||none", "none"},
      {"a device at the address and a stable binding",
       [](SecurityRequestsTest& t) {
         t.InsertDevice("c0a80161", "Printer", "525400123456");
         t.InsertBinding("c0a80161", "525400123456", 0);
         t.InsertName("c0a80161", "printer.lan", 50, t.now_ - 100, t.now_ - 50);
         return StoredEvent().At("c0a80161");
       },
       "Printer|inventoryAddress|52:54:00:12:34:56|stableBinding", "inventoryAddress"},
      {"a binding that changed stands for nothing",
       [](SecurityRequestsTest& t) {
         t.InsertBinding("c0a80162", "525400123457", 1);
         return StoredEvent().At("c0a80162");
       },
       "|none||none", "none"},
      {"the recorded device and the event's own hardware address",
       [](SecurityRequestsTest& t) {
         const std::int64_t device = t.InsertDevice("c0a80163", "Camera");
         t.InsertBinding("c0a80163", "525400123458", 0);
         return StoredEvent().At("c0a80163").Device(device).Mac("001122334455");
       },
       "Camera|recordedDevice|00:11:22:33:44:55|event", "recorded"},
      {"a deleted recorded device is not looked for at the address",
       [](SecurityRequestsTest& t) {
         t.InsertDevice("c0a80164", "Doorbell");
         t.InsertName("c0a80164", "doorbell.lan", 50, t.now_ - 100, t.now_ - 50);
         return StoredEvent().At("c0a80164").Device(424242);
       },
       "doorbell.lan|observedHostname||none", "none"},
      {"another category is never named",
       [](SecurityRequestsTest& t) {
         t.InsertDevice("c0a80165", "Router");
         return StoredEvent().At("c0a80165").Category("ipAddressConflict").Severity(30);
       },
       "|none||none", "none"},
  };
  const std::string fields =
      "'|'.join(str(e[k]) for k in ('sourceName','sourceNameAssociation','sourceMac','sourceMacAssociation'))";
  PythonChecks python;
  for (const Case& c : cases) {
    RunSql("DELETE FROM localSecurityEvents;");
    const std::int64_t id = Insert(c.make(*this));
    const std::string detail = Detail(id);
    python.Expect(detail, "(lambda e: " + fields + ")(d['event'])", c.context, c.name);
    python.Expect(detail, "d['deviceAssociation'], d['device'] is None",
                  std::string("('") + c.association + "', " + (std::string(c.association) == "none" ? "True" : "False") +
                      ")",
                  c.name);
    python.Expect(Reply("security.list_events", "{}"), "(lambda e: " + fields + ")((d['threats'] + d['info'])[0])",
                  c.context, c.name);
  }
}

TEST_F(SecurityRequestsTest, TheDetailKeepsItsKeyOrderAndShowsWhatIsStored) {
  const TestApp app = RegisterApp(u"probe.exe");
  runtime_->Database().SetAppIdentityFirewallPolicy(app.appIdentityId, 3, 0);
  const std::int64_t device = InsertDevice("c0a80170", "Laptop", "021122334455");
  RunSql("INSERT INTO localDeviceIdentifiers(deviceId, sourceProtocol, identifierKey, identifierValue, firstSeen, "
         "lastSeen, confidence) VALUES(" + Id(device) + ", 'mdns', 'hostname', 'laptop', 1, 2, 60);");
  InsertBinding("c0a80170", "021122334455", 0);
  InsertName("c0a80170", "laptop.lan", 50, now_ - 100, now_ - 50);
  InsertDiscards("c0a80170", 3, false);
  const std::int64_t id = Insert(StoredEvent()
                                     .At("c0a80170")
                                     .Mac("021122334455")
                                     .Device(device)
                                     .App(app.appIdentityId)
                                     .Analysis(R"('{"windowSeconds":86400}')"));
  PythonChecks python;
  const std::string detail = Detail(id);
  python.Keys(detail, "d",
              "event,macVendor,priorMacVendor,macLocallyAdministered,interfaceName,ipNames,binding,device,"
              "deviceAssociation,app,recentActivity,analysis");
  python.Keys(detail, "d['event']",
              "id,category,severity,firstSeen,lastSeen,occurrences,interfaceIndex,addressFamily,ip,mac,priorMac,"
              "deviceId,deviceName,sourceName,sourceNameAssociation,sourceMac,sourceMacAssociation,subjectKey,detail,"
              "acknowledged,muted,analysisStatus,analysisSource,analyzedAt,appIdentityId,evidenceWindowSeconds,"
              "evidenceRecordCount,evidenceAttemptCount,evidenceRemoteCount,routerEvidence");
  python.Keys(detail, "d['binding']", "mac,macVendor,isGateway,isRouter,changeCount,firstSeen,lastSeen");
  python.Keys(detail, "d['device']",
              "id,firstSeen,lastSeen,confidenceScore,status,isOnline,displayName,bestName,bestType,bestVendor,"
              "bestManufacturer,bestModel,ip,mac,macVendor,macLocallyAdministered,primaryInterfaceIndex,"
              "primaryIdentifier,identifiers,services,metadata,addresses");
  python.Keys(detail, "d['device']['primaryIdentifier']", "source,key,value");
  python.Keys(detail, "d['device']['identifiers'][0]", "sourceProtocol,key,value,firstSeen,lastSeen,confidence,isPrimary");
  python.Keys(detail, "d['device']['addresses'][0]", "family,ip,mac,macVendor,source,firstSeen,lastSeen");
  python.Keys(detail, "d['ipNames'][0]", "name,source,recordType,confidence,firstSeen,lastSeen,expiresAt,hitCount");
  python.Keys(detail, "d['app']", "appId,appIdentityId,displayName,iconToken,identityKind,identityKey,sid,path,firewallPolicy");
  python.Keys(detail, "d['recentActivity']", "kind,windowHours,inbound,outbound");
  python.Keys(detail, "d['recentActivity']['inbound'][0]", "localPort,protocol,attempts,lastSeen");

  python.Expect(detail, "d['app']['firewallPolicy']", "{'incoming': 'ask', 'outgoing': 'auto'}");
  python.Expect(detail, "d['app']['displayName'], d['app']['path']", R"(('probe.exe', 'C:\\Apps\\probe.exe'))");
  python.Expect(detail, "d['macLocallyAdministered'], d['device']['macLocallyAdministered'], d['device']['mac']",
                "(True, True, '02:11:22:33:44:55')");
  python.Expect(detail, "[(r['localPort'], r['protocol'], r['attempts']) for r in d['recentActivity']['inbound']]",
                "[(22, 6, 3)]");
  python.Expect(detail, "d['analysis']", "{'windowSeconds': 86400}");
  python.Expect(detail, "d['device']['displayName'], d['deviceAssociation'], d['device']['addresses'][0]['ip']",
                "('Laptop', 'recorded', '192.168.1.112')");

  // A device without a hardware address and an event with a universal one.
  const std::int64_t bare = InsertDevice("c0a80171", "Bare");
  const std::string plain = Detail(Insert(StoredEvent().At("c0a80171").Device(bare).Mac("001122334455")));
  python.Expect(plain, "d['macLocallyAdministered'], d['device']['mac'], d['device']['macLocallyAdministered']",
                "(False, '', False)");
  python.Expect(plain, "d['app']", "None");

  // Vendors come from the registry: a virtual machine's prefix is known,
  // another locally administered address is not.
  const std::int64_t guest = InsertDevice("c0a80172", "Guest", "525400123456");
  InsertBinding("c0a80172", "525400123456", 0);
  const std::string vendors = Detail(Insert(StoredEvent().At("c0a80172").Device(guest).Mac("525400123456")));
  python.Expect(vendors,
                "d['macVendor'], d['priorMacVendor'], d['binding']['macVendor'], d['device']['macVendor'], "
                "d['device']['addresses'][0]['macVendor']",
                "('QEMU/KVM (virtual)', '', 'QEMU/KVM (virtual)', 'QEMU/KVM (virtual)', 'QEMU/KVM (virtual)')");
  python.Expect(detail, "d['macVendor'], d['device']['macVendor']", "('', '')");
}

TEST_F(SecurityRequestsTest, StoredTextThatWouldBreakTheReplyStaysInsideIt) {
  struct Case {
    const char* name;
    std::string analysis;  // SQL text
    std::string expected;  // repr of d['analysis']
  };
  const std::vector<Case> cases = {
      {"not JSON", "'not json'", "'not json'"},
      {"a JSON array", "'[1,2]'", "'[1,2]'"},
      {"an object cut short", R"('{"windowSeconds":')", R"('{"windowSeconds":')"},
      {"a quote and a control byte", "'a\"b' || char(1)", R"('a"b\x01')"},
      {"empty", "''", "None"},
  };
  PythonChecks python;
  for (const Case& c : cases) {
    const std::int64_t id = Insert(StoredEvent().Analysis(c.analysis));
    python.Expect(Detail(id), "repr(d['analysis'])", c.expected, c.name);
  }
  // Names, details and devices with quotes, control bytes and bytes that
  // are not UTF-8, as the sqlite3 tool can write them.
  RunSql("DELETE FROM localSecurityEvents;");
  StoredEvent hostile;
  hostile.detail = "'say \"hi\"' || char(10) || char(0) || CAST(x'ff80' AS TEXT)";
  const std::int64_t id = Insert(hostile);
  const std::int64_t device = InsertDevice("c0a80114", "x");
  RunSql("UPDATE localDevices SET bestName = 'tab' || char(9) || CAST(x'c3' AS TEXT) || '\"' WHERE id = " + Id(device) +
         ";");
  InsertName("c0a80114", "q\"uote", 50, now_ - 100, now_ - 50);
  RunSql("UPDATE ipMetadata SET name = name || CAST(x'fe' AS TEXT) || char(27);");
  // What leaves in the envelope, which replaces bytes that are not UTF-8.
  const std::string detail = ui::ReplaceInvalidUtf8(Detail(id));
  python.Expect(detail, "ascii((d['event']['detail'], d['ipNames'][0]['name'], d['device']['displayName']))",
                R"(('say "hi"\n\x00\ufffd\ufffd', 'q"uote\ufffd\x1b', 'tab\t\ufffd"'))");
  python.Expect(ui::ReplaceInvalidUtf8(Reply("security.list_events", "{}")),
                "ascii((d['threats'][0]['detail'], d['threats'][0]['sourceName']))",
                R"(('say "hi"\n\x00\ufffd\ufffd', 'tab\t\ufffd"'))");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM localSecurityEvents;"), "1");
}

TEST_F(SecurityRequestsTest, TheAnalysisJudgesTheSubjectsLastDayOfDiscards) {
  struct Case {
    int packets;
    int noise;
    std::int32_t status;
  };
  PythonChecks python;
  for (const Case& c : {Case{9, 0, 3}, Case{100, 95, 1}, Case{100, 89, 2}, Case{100, 90, 1}, Case{0, 0, 3}}) {
    const std::string name = std::to_string(c.packets) + " packets, " + std::to_string(c.noise) + " noise";
    SCOPED_TRACE(name);
    RunSql("DELETE FROM discardEvents; DELETE FROM localSecurityEvents;");
    const std::int64_t id = Insert(StoredEvent().At("c0a80180"));
    InsertDiscards("c0a80180", c.noise, true);
    InsertDiscards("c0a80180", c.packets - c.noise, false);
    InsertDiscards("c0a80181", 50, false);  // another host: not the subject's
    const std::string reply = Reply("security.analyze_event", "{\"id\":" + Id(id) + "}");
    python.Keys(reply, "d", "eventId,analysisStatus,analysisSource,analyzedAt,analysis");
    python.Keys(reply, "d['analysis']",
                "windowSeconds,scannedEvents,windowEvents,totalPackets,noisePackets,suspiciousPackets,pendingEvents,"
                "patterns");
    python.Expect(reply,
                  "d['eventId'], d['analysisStatus'], d['analysisSource'], d['analysis']['windowSeconds'], "
                  "d['analysis']['totalPackets'], d['analysis']['noisePackets'], "
                  "[p['key'] for p in d['analysis']['patterns']]",
                  "(" + Id(id) + ", " + std::to_string(c.status) + ", 1, 86400, " + std::to_string(c.packets) + ", " +
                      std::to_string(c.noise) + ", " + (c.noise > 0 ? "['mdns']" : "[]") + ")",
                  name);
    // Stored as replied, and shown so by the detail.
    const std::size_t analysisAt = reply.find("\"analysis\":") + std::string("\"analysis\":").size();
    const std::string analysis = reply.substr(analysisAt, reply.size() - analysisAt - 1);
    const std::optional<std::int64_t> analyzedAt = ReadJsonInt64(reply, "analyzedAt");
    ASSERT_TRUE(analyzedAt);
    EXPECT_EQ(Sql("SELECT analysisStatus, analysisSource, analyzedAt, analysisJson FROM localSecurityEvents WHERE id = " +
                  Id(id) + ";"),
              std::to_string(c.status) + "|1|" + std::to_string(*analyzedAt) + "|" + analysis);
    EXPECT_THAT(Detail(id), HasSubstr("\"analysisStatus\":" + std::to_string(c.status) + ",\"analysisSource\":1,"));
    EXPECT_THAT(Detail(id), HasSubstr("\"analysis\":" + analysis + "}"));
  }
}

// Keeps the change callback the runtime installs, for the test to call as
// the watch's own threads would.
class CallbackRouterWatch final : public RouterWatchComponent {
 public:
  void Start(AppDb&, std::function<void()> changed) override {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
  }
  void Stop() override {}
  void SetPowerSuspended(bool) override {}
  void NotifyNetworkChange() override {}
  std::string HandleRequest(std::string_view, std::string_view) override { return "{}"; }
  void Changed() {
    std::function<void()> changed;
    {
      std::lock_guard lock(mutex_);
      changed = changed_;
    }
    ASSERT_TRUE(changed);
    changed();
  }

 private:
  std::mutex mutex_;
  std::function<void()> changed_;
};

class SecurityAnnouncementsTest : public SecurityRequestsTest {
 public:
  void SetUp() override {
    auto watch = std::make_unique<CallbackRouterWatch>();
    watch_ = watch.get();
    routerWatch_ = std::move(watch);
    SecurityRequestsTest::SetUp();
    runtime_->Database().ConfigureDiscardAnalysis(SecurityDetectionSettings{}, PredefinedSensitiveServices());
  }

  // Six closed TCP ports of this computer tried from 192.168.1.x (hex `ip`)
  // ending `secondsAgo` back, and the analysis pass that records the port
  // scan; its event id.
  std::string RecordPortScan(const std::string& ip, std::int64_t secondsAgo = 5) {
    const std::int64_t time = platform::UnixSecondsToFileTime(now_ - secondsAgo);
    RunSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6) INSERT INTO "
           "discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, localAddr, "
           "remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, discardModule, "
           "discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount) SELECT " +
           std::to_string(time) + " - i * 10000000, 0, 44, 0, 0, 4, 6, x'c0a80105', x'" + ip +
           "', 1000 + i, 40000 + i, 7, 0, 1, 1, 4, 0, 4, 0, 1, 1 FROM n;");
    runtime_->Database().RunDiscardAnalysis({});
    return Sql("SELECT id FROM localSecurityEvents WHERE ipAddr = x'" + ip + "';");
  }

  static std::string Announcement(const std::string& id, const std::string& severity) {
    return R"({"id":)" + id + R"(,"category":"portScan","severity":)" + severity +
           R"(,"new":true,"requiresAttention":true,"notify":true})";
  }

  CallbackRouterWatch* watch_ = nullptr;
};

TEST_F(SecurityAnnouncementsTest, AnEventIsAnnouncedOnceByWhicheverPublisherComesFirst) {
  pipe_->TakeAll();
  const std::string id = RecordPortScan("c0a80190");
  ASSERT_FALSE(id.empty());
  const std::string severity = Sql("SELECT severity FROM localSecurityEvents WHERE id = " + id + ";");

  runtime_->PublishSecurityEventsChanged();
  runtime_->PublishSecurityEventsChanged();
  const std::vector<std::string> bodies = pipe_->Take("security.events_changed");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], "{\"events\":[" + Announcement(id, severity) + "]}");
  PythonChecks python;
  python.Keys(bodies[0], "d['events'][0]", "id,category,severity,new,requiresAttention,notify");

  // The same evidence again records nothing new and announces nothing.
  runtime_->Database().RunDiscardAnalysis({});
  runtime_->PublishSecurityEventsChanged();
  EXPECT_TRUE(pipe_->TakeAll().empty());
}

TEST_F(SecurityAnnouncementsTest, TheRouterWatchsChangeAnnouncesRecordedEventsBeforeTheRouterChange) {
  pipe_->TakeAll();
  const std::string first = RecordPortScan("c0a80191");
  const std::string second = RecordPortScan("c0a80192");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  watch_->Changed();
  const std::vector<RecordedEvent> events = pipe_->TakeAll();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].topic, "security.events_changed");
  const std::string severity = Sql("SELECT severity FROM localSecurityEvents WHERE id = " + first + ";");
  EXPECT_EQ(events[0].body, "{\"events\":[" + Announcement(first, severity) + "," +
                                Announcement(second, Sql("SELECT severity FROM localSecurityEvents WHERE id = " +
                                                         second + ";")) +
                                "]}");
  EXPECT_EQ(events[1].topic, "router.changed");
  EXPECT_EQ(events[1].body, "{}");

  // Nothing recorded since: only the router change.
  watch_->Changed();
  const std::vector<RecordedEvent> again = pipe_->TakeAll();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].topic, "router.changed");
}

}  // namespace
}  // namespace quill::testing
