// The discard reads of the blocked-activity views on a running runtime on
// a manual clock: the list's parameters and paging, the grouped form, the
// detail's context and filters, the summary's cache, and the overview's
// totals, rules and losses. Rows are written with a connection of the
// test's own; replies are parsed with an independent JSON reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/system_clock_now.h"
#include "host/tests/firewall_road_fixture.h"
#include "platform/clock.h"
#include "platform/manual_clock.h"
#include "requests/discard_list_query.h"
#include "requests/discard_overview_json.h"

namespace quill::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

// One stored discardEvents row; addresses as hex.
struct StoredDiscard {
  std::int64_t ageSeconds = 600;
  std::int64_t filterId = 0;
  std::string filterSnapshotId = "0";  // SQL text: 64-bit ids stay exact
  std::int32_t layerId = 13;
  std::int32_t direction = 0;
  std::int32_t zone = 0;
  std::int32_t protocol = 6;
  std::string remote = "c0a80132";  // 192.168.1.50
  std::int32_t localPort = 22;
  std::int32_t remotePort = 40000;
  std::int32_t flags = 0;
  std::string processPath = "NULL";  // SQL text
  std::int64_t appIdentityId = 0;
  std::int32_t coalescedCount = 1;
  std::int32_t resolutionStatus = 0;

  StoredDiscard& Age(std::int64_t seconds) { return ageSeconds = seconds, *this; }
  StoredDiscard& Filter(std::int64_t id, std::string snapshot = "0") {
    return filterId = id, filterSnapshotId = std::move(snapshot), *this;
  }
  StoredDiscard& Layer(std::int32_t id) { return layerId = id, *this; }
  StoredDiscard& Outbound() { return direction = 1, layerId = 49, *this; }
  StoredDiscard& Internet() { return zone = 1, remote = "08080808", *this; }
  StoredDiscard& Udp(std::int32_t port) { return protocol = 17, localPort = port, remotePort = port, *this; }
  StoredDiscard& Port(std::int32_t port) { return localPort = port, *this; }
  StoredDiscard& Path(std::string sql) { return processPath = std::move(sql), *this; }
  StoredDiscard& App(std::int64_t id) { return appIdentityId = id, *this; }
  StoredDiscard& Coalesced(std::int32_t count) { return coalescedCount = count, *this; }
  StoredDiscard& Status(std::int32_t status) { return resolutionStatus = status, *this; }
};

class DiscardRequestsTest : public FirewallRoadTest {
 protected:
  void SetUp() override {
    StartRoad();
    pipe_->TakeAll();
  }
  std::int64_t Now() { return SystemClockToUnixSeconds(SystemClockNow()); }

  // `count` copies of `d`, one second apart from its age on.
  void Insert(const StoredDiscard& d, int count = 1) {
    const std::int64_t time = platform::UnixSecondsToFileTime(Now() - d.ageSeconds);
    RunSql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
           ") INSERT INTO discardEvents(eventTime, filterId, filterSnapshotId, layerId, direction, zone, "
           "addressFamily, protocol, localAddr, remoteAddr, localPort, remotePort, interfaceIndex, "
           "subInterfaceIndex, compartmentId, discardModule, discardReason, processId, processPath, appIdentityId, "
           "flags, ingestMode, sampleWeight, coalescedCount, resolutionStatus) SELECT " +
           std::to_string(time) + " + i * 10000000, " + std::to_string(d.filterId) + ", " + d.filterSnapshotId + ", " +
           std::to_string(d.layerId) + ", " + std::to_string(d.direction) + ", " + std::to_string(d.zone) +
           ", 4, " + std::to_string(d.protocol) + ", x'c0a80105', x'" + d.remote + "', " +
           std::to_string(d.localPort) + ", " + std::to_string(d.remotePort) + ", 7, 0, 1, 1, 4, 1234, " +
           d.processPath + ", " + (d.appIdentityId > 0 ? std::to_string(d.appIdentityId) : std::string("NULL")) +
           ", " + std::to_string(d.flags) + ", 1, 1, " + std::to_string(d.coalescedCount) + ", " +
           std::to_string(d.resolutionStatus) + " FROM n;");
  }
  std::int64_t LastId() { return std::stoll(Sql("SELECT MAX(id) FROM discardEvents;")); }

  // A recorded filter snapshot of `filterId` owned by `attribution`.
  void InsertSnapshot(const std::string& id, std::int64_t filterId, const std::string& attribution) {
    RunSql("INSERT INTO discardFilterSnapshots(id, filterId, observedTime, filterKey, providerKey, sublayerKey, "
           "layerKey, calloutKey, filterName, providerName, sublayerName, actionType, attribution, resolved, status, "
           "errorCode) VALUES(" + id + ", " + std::to_string(filterId) + ", 1, '', '', '', '', '', 'rule " +
           std::to_string(filterId) + "', '', '', 'block', '" + attribution + "', 1, 'installed', 0);");
  }

  std::string Sql(const std::string& query) {
    std::string out;
    const std::string file = machine_.HostPath(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db");
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 20000);
    sqlite3_exec(
        db, query.c_str(),
        [](void* target, int, char** values, char**) {
          *static_cast<std::string*>(target) += values[0] != nullptr ? values[0] : "";
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }

  // The reply of a successful call, parsed; the raw text in `raw`.
  Json Reply(const std::string& method, const std::string& json, std::string* raw = nullptr) {
    const auto [success, message] = Call(method, json);
    EXPECT_TRUE(success) << method << " " << json << ": " << message;
    if (raw != nullptr) *raw = message;
    Json parsed = Json::parse(message, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << message;
    return parsed;
  }
  Json List(const std::string& json) { return Reply("discards.list", json); }
  std::vector<std::int64_t> ListedIds(const std::string& json) {
    std::vector<std::int64_t> ids;
    for (const Json& event : List(json)["events"]) ids.push_back(event["id"].get<std::int64_t>());
    return ids;
  }
  std::int64_t PatternId(std::string_view key) {
    for (const NoisePattern& p : runtime_->Database().ListNoisePatterns()) {
      if (p.builtinKey == key) return p.id;
    }
    ADD_FAILURE() << key;
    return 0;
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
};

TEST(DiscardListQueryTest, ParametersBecomeConditionsOnlyWhenTheyAreUsable) {
  const auto read = [](const char* json) { return ReadDiscardListRequest(json).query; };
  EXPECT_THAT(read(R"({"layerKinds":["inboundTransport","inboundTransport"]})").layerIds, ElementsAre(13, 15));
  EXPECT_THAT(read(R"({"layerKinds":[],"layerKind":"aleAuthConnect"})").layerIds, ElementsAre(49, 51));
  EXPECT_THAT(read(R"({"layerKinds":["aleAuthConnect","inboundTransport"],"layerKind":"aleAuthRecvAccept"})").layerIds,
              ElementsAre(13, 15, 49, 51));
  EXPECT_TRUE(read(R"({"layerKinds":["nope"],"layerKind":"nope"})").layerIds.empty());
  for (const char* text : {"12x", "0", "-5", "", "99999999999999999999", "+5"}) {
    const DiscardQuery q = read((std::string(R"({"filterId":9,"filterRuleGroup":true,"filterSnapshotId":")") +
                                 text + "\"}").c_str());
    EXPECT_FALSE(q.filterSnapshotId) << text;
    EXPECT_TRUE(q.filterRuleGroup) << text;
  }
  const DiscardQuery snapshot = read(R"({"filterId":9,"filterRuleGroup":true,"filterSnapshotId":"8589934593"})");
  EXPECT_EQ(snapshot.filterSnapshotId, 8589934593);
  EXPECT_FALSE(snapshot.filterRuleGroup);
  const DiscardQuery ignored = read(
      R"({"interfaceIndex":0,"resolutionStatus":4,"appIdentityId":-1,"filterId":-2,"filterRuleGroup":true,"cause":"x"})");
  EXPECT_FALSE(ignored.interfaceIndex);
  EXPECT_FALSE(ignored.resolutionStatus);
  EXPECT_FALSE(ignored.appIdentityId);
  EXPECT_FALSE(ignored.filterId);
  EXPECT_FALSE(ignored.filterRuleGroup);
  EXPECT_EQ(ignored.cause, DiscardCause::Any);
  const DiscardQuery taken = read(
      R"({"windowSeconds":10,"direction":4294967297,"processPath":"","appIdentityId":0,"cause":"transportFailure",)"
      R"("remoteAddr":"fe80::1","limit":0})");
  EXPECT_EQ(taken.windowSeconds, 300);
  EXPECT_EQ(taken.direction, std::numeric_limits<std::int32_t>::max());  // never wraps onto 1
  EXPECT_EQ(taken.processPath, std::string());
  EXPECT_EQ(taken.appIdentityId, 0);
  EXPECT_EQ(taken.cause, DiscardCause::TransportFailure);
  EXPECT_THAT(taken.inboundTransport, ElementsAre(13, 15));
  EXPECT_EQ(taken.remoteAddrFamily, 6);
  EXPECT_EQ(taken.remoteAddrLength, 16u);
  EXPECT_EQ(taken.limit, 0);  // the database layer raises it to one
  EXPECT_FALSE(ReadDiscardListRequest("{}").grouped);
  try {
    read(R"({"remoteAddr":"1.2.3.4.5"})");
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "invalid remoteAddr");
  }
}

TEST_F(DiscardRequestsTest, TheListPagesByIdAndClampsItsLimitWhileTheCountIgnoresPaging) {
  Insert(StoredDiscard{}, 600);
  const Json first = List(R"({"limit":0})");
  ASSERT_EQ(first["events"].size(), 1u);
  EXPECT_EQ(first["matchedCount"], 600);
  EXPECT_EQ(List(R"({"limit":10000})")["events"].size(), 500u);
  const std::int64_t newest = first["events"][0]["id"];
  const Json before = List("{\"limit\":3,\"beforeId\":" + Id(newest) + "}");
  EXPECT_EQ(before["matchedCount"], 600);
  ASSERT_EQ(before["events"].size(), 3u);
  EXPECT_EQ(before["events"][0]["id"], newest - 1);
  const auto [failed, text] = Call("discards.list", R"({"remoteAddr":"1.2.3.4.5"})");
  EXPECT_FALSE(failed);
  EXPECT_EQ(text, "invalid remoteAddr");
}

TEST_F(DiscardRequestsTest, AnEventIsWrittenWithItsKeysInOrderAndItsStoredTextsEscaped) {
  Insert(StoredDiscard{}.Outbound().Internet().Path("'C:\\Apps\\\"odd\" ' || char(1) || char(10) || 'x.exe'").App(4)
             .Coalesced(0));
  std::string raw;
  const Json reply = Reply("discards.list", "{}", &raw);
  ASSERT_EQ(reply["events"].size(), 1u);
  const Json& e = reply["events"][0];
  std::string keys;
  for (const auto& [key, value] : e.items()) keys += key + ",";
  EXPECT_EQ(keys,
            "id,time,direction,zone,layerKind,layerId,addressFamily,protocol,localAddr,localPort,remoteAddr,remotePort,"
            "interfaceIndex,subInterfaceIndex,compartmentId,discardModule,discardReason,hasDiscardMetadata,"
            "metadataLoss,loopback,filterId,processId,processPath,appIdentityId,ingestMode,sampleWeight,"
            "coalescedCount,localPortService,remotePortService,remoteName,remoteDeviceId,remoteDeviceName,"
            "resolutionStatus,noisePatternId,noiseKey,noiseLabel,");
  EXPECT_EQ(e["processPath"], "C:\\Apps\\\"odd\" \x01\nx.exe");
  EXPECT_EQ(e["coalescedCount"], 1);
  EXPECT_EQ(e["layerKind"], "aleAuthConnect");
  EXPECT_EQ(e["remoteAddr"], "8.8.8.8");
  EXPECT_EQ(e["localPortService"], "ssh");
  EXPECT_EQ(e["appIdentityId"], 4);
  EXPECT_EQ(e["time"], Now() - 600 + 1);
  EXPECT_EQ(List(R"({"appIdentityId":0})")["matchedCount"], 0);
  EXPECT_EQ(List(R"({"appIdentityId":4})")["matchedCount"], 1);
}

TEST_F(DiscardRequestsTest, ProcessMatchesItsWildcardCharactersLiterally) {
  Insert(StoredDiscard{}.Outbound().Path("'C:\\Apps\\a%b_c\\d.exe'"));
  Insert(StoredDiscard{}.Outbound().Path("'C:\\Apps\\aXbYc\\d.exe'"));
  const std::pair<const char*, int> cases[] = {
      {R"({"process":"a%b_c\\d"})", 1}, {R"({"process":"A%B_C"})", 1}, {R"({"process":"%"})", 1},
      {R"({"process":"_"})", 1},        {R"({"process":"\\"})", 2},    {R"({"process":""})", 2},
      {R"({"process":"aXb"})", 1},
  };
  for (const auto& [json, count] : cases) EXPECT_EQ(List(json)["matchedCount"], count) << json;
}

TEST_F(DiscardRequestsTest, GroupsCountTheirPacketsAndNameTheirRemoteAndDevice) {
  Insert(StoredDiscard{}.Port(445).Coalesced(3), 4);
  Insert(StoredDiscard{}.Port(445).Coalesced(0));
  Insert(StoredDiscard{}.Port(139));
  RunSql("INSERT INTO ipMetadata(addressFamily, address, name, normalizedName, source, recordType, confidence, "
         "firstSeen, lastSeen, expiresAt, hitCount) VALUES(4, x'c0a80132', 'nas.\"home\"', 'nas', 'dns', 'A', 50, 1, "
         + Id(Now()) + ", 0, 1);");
  RunSql("INSERT INTO localDevices(firstSeen, lastSeen, confidenceScore, bestName, bestIpAddr) VALUES(1, " + Id(Now()) +
         ", 50, 'Attic NAS', x'c0a80132');"
         "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
         "interfaceIndex, addressFamily, ipAddr) VALUES((SELECT MAX(id) FROM localDevices), 1, " + Id(Now()) +
         ", 'neighbor', 'test', 40, 7, 4, x'c0a80132');");
  const Json reply = List(R"({"grouped":true})");
  EXPECT_EQ(reply["matchedCount"], 2);
  ASSERT_EQ(reply["groups"].size(), 2u);
  const Json& smb = reply["groups"][0]["event"]["localPort"] == 445 ? reply["groups"][0] : reply["groups"][1];
  EXPECT_EQ(smb["eventCount"], 5);
  EXPECT_EQ(smb["packets"], 13);
  EXPECT_EQ(smb["event"]["remoteName"], "nas.\"home\"");
  EXPECT_EQ(smb["event"]["remoteDeviceName"], "Attic NAS");
  EXPECT_GT(smb["event"]["remoteDeviceId"].get<std::int64_t>(), 0);
  EXPECT_EQ(List(R"({"grouped":true,"offset":1})")["groups"].size(), 1u);
}

TEST_F(DiscardRequestsTest, ABackgroundEventLosesItsPatternsNamesWhenThePatternIsDisabled) {
  Insert(StoredDiscard{}.Udp(5353));
  Reply("discards.inspect", "{}");
  Json event = List("{}")["events"][0];
  EXPECT_EQ(event["resolutionStatus"], 1);
  EXPECT_EQ(event["noiseKey"], "mdns");
  EXPECT_NE(event["noiseLabel"], "");
  EXPECT_EQ(List(R"({"cause":"background"})")["matchedCount"], 1);
  EXPECT_EQ(List(R"({"excludeNoise":true})")["matchedCount"], 0);
  ASSERT_TRUE(Call("noise.set_enabled", "{\"id\":" + Id(PatternId("mdns")) + ",\"enabled\":false}").first);
  event = List("{}")["events"][0];
  EXPECT_EQ(event["noiseKey"], "");
  EXPECT_EQ(event["noiseLabel"], "");
}

TEST_F(DiscardRequestsTest, TheDetailTellsTheActivityAroundTheEventByItsKind) {
  Insert(StoredDiscard{}.Outbound().Internet());  // no path
  const std::int64_t outboundWithoutPath = LastId();
  Insert(StoredDiscard{}.Internet());
  const std::int64_t internetInbound = LastId();
  Insert(StoredDiscard{}.Port(22), 3);
  const std::int64_t localInbound = LastId();
  Insert(StoredDiscard{}.Outbound().Internet().Path("'C:\\Apps\\x.exe'"), 2);
  const std::int64_t outbound = LastId();
  const auto activity = [&](std::int64_t id) {
    return Reply("discards.get_event_detail", "{\"id\":" + Id(id) + "}")["recentActivity"];
  };
  EXPECT_EQ(activity(outboundWithoutPath)["kind"], "none");
  EXPECT_EQ(activity(internetInbound)["kind"], "none");
  const Json inbound = activity(localInbound);
  EXPECT_EQ(inbound["kind"], "inbound");
  ASSERT_EQ(inbound["inbound"].size(), 1u);
  EXPECT_EQ(inbound["inbound"][0]["attempts"], 3);
  const Json out = activity(outbound);
  EXPECT_EQ(out["kind"], "outbound");
  ASSERT_EQ(out["outbound"].size(), 1u);
  EXPECT_EQ(out["outbound"][0]["ip"], "8.8.8.8");

  const Json detail = Reply("discards.get_event_detail", "{\"id\":" + Id(localInbound) + "}");
  std::string keys;
  for (const auto& [key, value] : detail.items()) keys += key + ",";
  EXPECT_EQ(keys,
            "event,localPortService,remotePortService,interfaceName,ipNames,binding,device,app,recordedAttribution,"
            "filter,historicalFilter,recentActivity,");
  for (const std::string& json : {std::string("{}"), std::string("{\"id\":0}"), "{\"id\":" + Id(outbound + 1) + "}"}) {
    const auto [success, text] = Call("discards.get_event_detail", json);
    EXPECT_FALSE(success) << json;
    EXPECT_EQ(text, "discard event not found") << json;
  }
}

TEST_F(DiscardRequestsTest, OnlyTheServicesOwnFilterIsTracedToItsRule) {
  RuntimeFilterAttribution rule;
  rule.filterId = 77;
  rule.appIdentityId = 12;
  rule.appPath = u"C:\\Apps\\blocked.exe";
  rule.decision = 2;
  rule.installedTime = Now() - 3600;
  firewall_->attributions.Apply({rule});
  InsertSnapshot("8589934593", 77, "quillMarrow");
  InsertSnapshot("8589934594", 78, "otherProvider");
  Insert(StoredDiscard{}.Outbound().Filter(77, "8589934593"));
  const std::int64_t own = LastId();
  Insert(StoredDiscard{}.Outbound().Filter(78, "8589934594"));
  const std::int64_t other = LastId();
  Insert(StoredDiscard{}.Outbound().Filter(77));
  const std::int64_t unrecorded = LastId();

  const auto detail = [&](std::int64_t id) { return Reply("discards.get_event_detail", "{\"id\":" + Id(id) + "}"); };
  const Json ownDetail = detail(own);
  EXPECT_EQ(ownDetail["recordedAttribution"]["appIdentityId"], 12);
  EXPECT_EQ(ownDetail["recordedAttribution"]["decision"], "deny");
  EXPECT_EQ(ownDetail["historicalFilter"]["filterName"], "rule 77");
  EXPECT_EQ(ownDetail["historicalFilter"]["snapshotId"], "8589934593");
  EXPECT_TRUE(detail(other)["recordedAttribution"].is_null());
  EXPECT_EQ(detail(unrecorded)["recordedAttribution"]["filterId"], 77);
  EXPECT_TRUE(detail(unrecorded)["historicalFilter"].is_null());

  const Json overview = Reply("discards.get_overview", "{}");
  std::map<std::string, Json> rules;
  for (const Json& row : overview["blockingFilters"]) rules[row["filterSnapshotId"].get<std::string>()] = row;
  ASSERT_EQ(rules.count("8589934593"), 1u) << overview["blockingFilters"].dump();
  ASSERT_EQ(rules.count("8589934594"), 1u);
  EXPECT_EQ(rules["8589934593"]["recordedAttribution"]["appIdentityId"], 12);
  EXPECT_TRUE(rules["8589934594"]["recordedAttribution"].is_null());
  EXPECT_EQ(rules["8589934594"]["historicalFilter"]["attribution"], "otherProvider");
  EXPECT_EQ(List(R"({"filterSnapshotId":"8589934594"})")["matchedCount"], 1);
}

TEST_F(DiscardRequestsTest, TheSummaryIsReusedForFifteenSecondsUntilSomethingNewIsStored) {
  Insert(StoredDiscard{}, 2);
  const auto events = [&] { return Reply("discards.get_summary", "{}")["totals"]["events"].get<std::int64_t>(); };
  EXPECT_EQ(events(), 2);
  Insert(StoredDiscard{});
  clock_.Advance(std::chrono::seconds(14));
  EXPECT_EQ(events(), 2);  // cached
  EXPECT_EQ(Reply("discards.get_summary", R"({"windowSeconds":3600})")["totals"]["events"], 3);  // another window
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(events(), 3);  // the entry for the default window was replaced, and is old besides
  Insert(StoredDiscard{});
  EXPECT_EQ(events(), 3);
  runtime_->PublishDiscardsChanged(1);  // a stored batch or a resolved filter snapshot
  EXPECT_EQ(events(), 4);
}

TEST_F(DiscardRequestsTest, TheSummaryClampsItsWindowAndSumsItsLayersByKind) {
  Insert(StoredDiscard{}.Coalesced(2), 2);
  Insert(StoredDiscard{}.Layer(45));
  Insert(StoredDiscard{}.Outbound().Internet().Filter(5).Path("'C:\\Apps\\x.exe'"));
  const std::pair<const char*, int> windows[] = {{R"({"windowSeconds":10})", 300},
                                                 {R"({"windowSeconds":999999})", 172800}};
  for (const auto& [json, window] : windows) EXPECT_EQ(Reply("discards.get_summary", json)["windowSeconds"], window);
  const Json summary = Reply("discards.get_summary", "{}");
  const Json& totals = summary["totals"];
  EXPECT_EQ(totals["events"], 4);
  EXPECT_EQ(totals["packets"], 6);
  EXPECT_EQ(totals["inboundDrops"], 4);
  EXPECT_EQ(totals["inboundDenied"], 1);
  EXPECT_EQ(totals["outboundBlocked"], 1);
  EXPECT_EQ(totals["localNetwork"], 5);
  EXPECT_EQ(totals["internet"], 1);
  EXPECT_EQ(totals["blockingFilterCount"], 1);
  EXPECT_EQ(summary["topLocalPorts"][0]["service"], "ssh");
  EXPECT_EQ(summary["topProcesses"][0]["processPath"], "C:\\Apps\\x.exe");
  EXPECT_TRUE(summary["telemetry"].is_null());
  std::int64_t histogram = 0;
  for (const Json& bucket : summary["histogram"]["buckets"]) histogram += bucket[0].get<std::int64_t>() + bucket[1].get<std::int64_t>();
  EXPECT_EQ(histogram, 6);
}

TEST_F(DiscardRequestsTest, TheOverviewClassifiesFirstSoItsTotalsAgreeWithItsInspection) {
  Insert(StoredDiscard{}.Udp(5353), 3);                                 // background once inspected
  Insert(StoredDiscard{}.Filter(9).Coalesced(4));                       // a rule
  Insert(StoredDiscard{}.Port(8080), 2);                                // transport failure
  Insert(StoredDiscard{}.Layer(45));                                    // unclassified inbound
  Insert(StoredDiscard{}.Outbound().Internet().Path("'C:\\Apps\\y.exe'"));  // unclassified outbound
  const Json overview = Reply("discards.get_overview", "{}");
  const Json& totals = overview["totals"];
  const Json& inspection = overview["inspection"];
  EXPECT_EQ(inspection["pendingEvents"], 0);
  EXPECT_EQ(totals["events"], inspection["windowEvents"]);
  EXPECT_EQ(totals["packets"], inspection["totalPackets"]);
  EXPECT_EQ(totals["background"], inspection["noisePackets"]);
  EXPECT_EQ(totals["background"], 3);
  EXPECT_EQ(totals["blockingRule"], 4);
  EXPECT_EQ(totals["transportFailure"], 2);
  EXPECT_EQ(totals["unclassified"], 2);
  EXPECT_EQ(totals["inbound"].get<std::int64_t>() + totals["outbound"].get<std::int64_t>(), totals["packets"]);
  EXPECT_EQ(overview["windowSeconds"], 86400);
  for (const Json& app : overview["inboundApps"]) {
    if (app["processPath"] == "" && app["appIdentityId"] == 0) {
      EXPECT_EQ(app["displayName"], "");
      EXPECT_EQ(app["iconToken"], "");
    }
  }
  std::string keys;
  for (const auto& [key, value] : overview.items()) keys += key + ",";
  EXPECT_EQ(keys,
            "windowSeconds,generatedAt,totals,inboundApps,outboundApps,inboundSources,outboundDestinations,"
            "inboundPorts,outboundPorts,icmpActivity,blockingFilters,telemetry,captureLosses,inspection,"
            "filterCatalog,");
}

// A stored loss id is text like any other: a quote in it must not end the
// reply's string.
TEST_F(DiscardRequestsTest, ACaptureLossIdIsEscaped) {
  RunSql("INSERT INTO discardCaptureLoss(id, firstSeen, lastSeen, droppedEvents) VALUES('loss \"1\"\\' || char(9), " +
         Id(Now() - 100) + ", " + Id(Now() - 50) + ", 12);");
  const Json overview = Reply("discards.get_overview", "{}");
  ASSERT_EQ(overview["captureLosses"].size(), 1u) << overview["captureLosses"].dump();
  EXPECT_EQ(overview["captureLosses"][0]["id"], "loss \"1\"\\\t");
  EXPECT_EQ(overview["captureLosses"][0]["droppedEvents"], 12);
  DiscardCaptureLossRecord loss;
  loss.id = "a\"b";
  EXPECT_EQ(CaptureLossesToJson({loss}), R"({"id":"a\"b","firstSeen":0,"lastSeen":0,"droppedEvents":0})");
}

}  // namespace
}  // namespace quill::testing
