// The recent contacts: pending rows merged into stored ones, the cache's
// refresh rule, and the JSON of rows and of the whole status.
#include <gtest/gtest.h>

#include <stdexcept>

#include "statistics/observed_connections_merge.h"
#include "statistics/service_contact_cache.h"
#include "statistics/service_contact_json.h"

namespace quill {
namespace {

constexpr std::int64_t kSince = 1'000'000;

ServiceContact Stored(std::string remote, std::int64_t appId, std::int64_t lastSeen) {
  ServiceContact row;
  row.family = 4;
  row.localAddress = "192.168.1.5";
  row.localPort = 445;
  row.remoteAddress = std::move(remote);
  row.appId = appId;
  row.appName = "Files";
  row.lastSeen = lastSeen;
  row.state = "observed";
  return row;
}

CnnStatsRow Pending(std::uint8_t remoteLastByte, std::int64_t appId, std::int64_t updatedTime) {
  CnnStatsRow row;
  row.appId = appId;
  row.addressFamily = 4;
  row.protocol = 6;
  row.kind = 2;
  row.localAddr = {192, 168, 1, 5};
  row.remoteAddr = {192, 168, 1, remoteLastByte};
  row.localPort = 445;
  row.remotePort = 50000;
  row.updatedTime = updatedTime;
  row.inboundBytes = 10;
  return row;
}

ObservedConnections StoredContacts() {
  ObservedConnections contacts;
  contacts.since = kSince;
  contacts.checkedAt = kSince + 86400;
  contacts.total = 5;
  contacts.rows = {Stored("192.168.1.20", 3, kSince + 500), Stored("192.168.1.21", 3, kSince + 400)};
  return contacts;
}

TEST(MergePendingContacts, AStoredContactStillPendingIsListedOnceWithTheLaterLastSeen) {
  ObservedConnections contacts = StoredContacts();
  Merge(contacts, std::vector<CnnStatsRow>{Pending(21, 3, kSince + 900), Pending(20, 3, kSince + 100)});
  ASSERT_EQ(contacts.rows.size(), 2u);
  EXPECT_EQ(contacts.rows[0].remoteAddress, "192.168.1.21");
  EXPECT_EQ(contacts.rows[0].lastSeen, kSince + 900);
  EXPECT_EQ(contacts.rows[0].appName, "Files") << "the stored row is kept";
  EXPECT_EQ(contacts.rows[1].lastSeen, kSince + 500) << "an older pending update lowers nothing";
  EXPECT_EQ(contacts.total, 5);
}

TEST(MergePendingContacts, ANewContactIsAddedAndCountedOnce) {
  ObservedConnections contacts = StoredContacts();
  Merge(contacts, std::vector<CnnStatsRow>{Pending(30, 3, kSince + 600), Pending(30, 3, kSince + 700),
                                           Pending(20, 4, kSince + 10)});
  ASSERT_EQ(contacts.rows.size(), 4u);
  EXPECT_EQ(contacts.total, 7) << "another application makes another contact";
  EXPECT_EQ(contacts.rows[0].remoteAddress, "192.168.1.30");
  EXPECT_EQ(contacts.rows[0].lastSeen, kSince + 700);
  EXPECT_EQ(contacts.rows[0].state, "observed");
  EXPECT_EQ(contacts.rows[0].remotePort, 0u);
  EXPECT_EQ(contacts.rows[3].appId, 4);
}

TEST(MergePendingContacts, RowsThatAreNoInboundTcpContactWithTrafficInTheWindowAreLeftOut) {
  struct Case {
    const char* name;
    void (*change)(CnnStatsRow&);
  };
  const Case cases[] = {
      {"outbound", [](CnnStatsRow& r) { r.direction = 1; }},
      {"listening", [](CnnStatsRow& r) { r.kind = 3; }},
      {"udp", [](CnnStatsRow& r) { r.protocol = 17; }},
      {"loopback", [](CnnStatsRow& r) { r.flags = 0x2; }},
      {"before the window", [](CnnStatsRow& r) { r.updatedTime = kSince - 1; }},
      {"without bytes", [](CnnStatsRow& r) { r.inboundBytes = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObservedConnections contacts = StoredContacts();
    CnnStatsRow row = Pending(40, 3, kSince);
    c.change(row);
    Merge(contacts, std::vector<CnnStatsRow>{row});
    EXPECT_EQ(contacts.rows.size(), 2u);
    EXPECT_EQ(contacts.total, 5);
  }
}

TEST(MergePendingContacts, KeepsTheNewest1024) {
  ObservedConnections contacts;
  contacts.since = kSince;
  std::vector<CnnStatsRow> pending;
  for (int i = 0; i < 1030; ++i) {
    CnnStatsRow row = Pending(static_cast<std::uint8_t>(i % 250), 1 + i / 250, kSince + i);
    pending.push_back(row);
  }
  Merge(contacts, pending);
  EXPECT_EQ(contacts.rows.size(), 1024u);
  EXPECT_EQ(contacts.total, 1030);
  EXPECT_EQ(contacts.rows.front().lastSeen, kSince + 1029);
  EXPECT_EQ(contacts.rows.back().lastSeen, kSince + 6);
}

class ServiceContactCacheTest : public ::testing::Test {
 protected:
  ServiceContactCache::Copy Get(std::uint64_t tick) {
    return cache_.Get(kSince, tick, [this](std::int64_t since) {
      ++reads_;
      EXPECT_EQ(since, kSince);
      if (fail_) throw std::runtime_error("database is locked");
      ObservedConnections contacts = StoredContacts();
      contacts.total = reads_;
      return contacts;
    });
  }

  ServiceContactCache cache_;
  int reads_ = 0;
  bool fail_ = false;
};

TEST_F(ServiceContactCacheTest, ReadsOnFirstUseThenOnlyAfterAMinuteOrAnInvalidation) {
  EXPECT_EQ(Get(5000).contacts.total, 1);
  EXPECT_EQ(Get(64999).contacts.total, 1);
  EXPECT_EQ(Get(65000).contacts.total, 2);
  cache_.Invalidate();
  EXPECT_EQ(Get(65001).contacts.total, 3);
  EXPECT_EQ(Get(65002).contacts.total, 3) << "the flag is cleared by the read";
  EXPECT_EQ(reads_, 3);
}

TEST_F(ServiceContactCacheTest, AFailedRefreshKeepsTheContactsWithTheErrorAndIsRetriedAfterAMinute) {
  Get(5000);
  fail_ = true;
  cache_.Invalidate();
  const ServiceContactCache::Copy failed = Get(6000);
  EXPECT_EQ(failed.contacts.rows.size(), 2u);
  EXPECT_EQ(failed.contacts.total, 1);
  EXPECT_EQ(failed.historyError, "Recent connection history could not be read.");
  fail_ = false;
  EXPECT_EQ(Get(65999).historyError, "Recent connection history could not be read.") << "no retry yet";
  EXPECT_EQ(reads_, 2);
  const ServiceContactCache::Copy retried = Get(66000);
  EXPECT_EQ(retried.historyError, "");
  EXPECT_EQ(retried.contacts.total, 3);
}

TEST_F(ServiceContactCacheTest, AFailedRefreshIsRetriedAtTheNextInvalidation) {
  fail_ = true;
  EXPECT_EQ(Get(5000).historyError, "Recent connection history could not be read.");
  EXPECT_TRUE(Get(5001).contacts.rows.empty());
  fail_ = false;
  cache_.Invalidate();
  EXPECT_EQ(Get(5002).contacts.rows.size(), 2u);
  EXPECT_EQ(reads_, 2);
}

TEST(ServiceContactJson, WritesTheStatusKeysAndRowKeysInTheirOrder) {
  LiveConnectionList live;
  live.complete = true;
  live.unattributedConnections = 2;
  ServiceContact row;
  row.family = 6;
  row.localAddress = "fe80::5%3";
  row.localPort = 8443;
  row.scopeId = 3;
  row.processId = 40;
  row.appId = 9;
  row.appIdentityId = 19;
  row.appName = "say \"hi\"";
  row.appPath = "C:\\Apps\\server.exe";
  row.ownerSid = u"S-1-5-21-7-1001";
  row.state = "listening";
  live.rows = {row};
  ObservedConnections contacts;
  contacts.since = 100;
  contacts.checkedAt = 200;
  contacts.total = 1;
  contacts.rows = {Stored("10.0.0.1", 3, 150)};
  ServiceConfig config;
  config.appFirewallEnabled = false;
  config.emergencyTrafficStopEnabled = true;
  config.securityDetection.portScanDetectionEnabled = false;
  config.discardTelemetryEnabled = false;
  EXPECT_EQ(SerializeLiveConnectionStatus(live, contacts, config, false, "bad\nread", 300),
            R"({"checkedAt":300,"driverAvailable":false,"firewallEnabled":false,"trafficStopped":true,)"
            R"("portScanEnabled":false,"serviceDetectionEnabled":true,"discardTelemetryEnabled":false,)"
            R"("historyEnabled":true,"liveComplete":false,"unattributedConnections":2,"liveError":"",)"
            R"("historyError":"bad\nread","historySince":100,"historyCheckedAt":200,"historyTotal":1,)"
            R"("endpoints":[{"family":6,"localAddress":"fe80::5%3","localPort":8443,"remoteAddress":"",)"
            R"("remotePort":0,"scopeId":3,"processId":40,"appId":9,"appIdentityId":19,"appName":"say \"hi\"",)"
            R"("appPath":"C:\\Apps\\server.exe","lastSeen":0,"loopback":false,"state":"listening"}],)"
            R"("contacts":[{"family":4,"localAddress":"192.168.1.5","localPort":445,"remoteAddress":"10.0.0.1",)"
            R"("remotePort":0,"scopeId":0,"processId":0,"appId":3,"appIdentityId":0,"appName":"Files",)"
            R"("appPath":"","lastSeen":150,"loopback":false,"state":"observed"}]})");
}

TEST(ServiceContactJson, LiveCompleteNeedsTheDriverAndACompleteList) {
  ServiceConfig config;
  LiveConnectionList live;
  const auto liveComplete = [&](bool driverAvailable) {
    const std::string json = SerializeLiveConnectionStatus(live, {}, config, driverAvailable, "", 0);
    return json.find("\"liveComplete\":true") != std::string::npos;
  };
  EXPECT_TRUE(liveComplete(true));
  EXPECT_FALSE(liveComplete(false));
  live.complete = false;
  EXPECT_FALSE(liveComplete(true));
  EXPECT_EQ(ServiceContactsToJson({}), "[]");
}

}  // namespace
}  // namespace quill
