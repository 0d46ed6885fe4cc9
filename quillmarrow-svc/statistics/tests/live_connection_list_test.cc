// The live connection list over scripted TCP tables, a scripted node
// snapshot and scripted process and service answers.
#include "statistics/live_connection_list.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/status.h"
#include "platform/text.h"
#include "platform/tcp_tables.h"
#include "statistics/tests/flow_snapshot.h"

namespace quill {
namespace {

using platform::MachineTcpConnection;
using testing::Address;
using testing::FlowSpec;

constexpr std::u16string_view kSvchost = u"C:\\Windows\\System32\\svchost.exe";
constexpr std::uint32_t kServerPid = 40;

class ScriptedOwners final : public SocketOwnerLookup {
 public:
  ProcessOwner ProcessOwnerOf(std::uint32_t processId) override {
    ++processQueries[processId];
    const auto found = processes.find(processId);
    return found == processes.end() ? ProcessOwner{} : found->second;
  }
  std::optional<std::u16string> ServiceSid(std::u16string_view serviceName) override {
    ++serviceQueries[std::u16string(serviceName)];
    const auto found = serviceSids.find(std::u16string(serviceName));
    if (found == serviceSids.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::u16string> ServiceAccountName(std::u16string_view sidText) override {
    const auto found = serviceAccounts.find(std::u16string(sidText));
    if (found == serviceAccounts.end()) return std::nullopt;
    return found->second;
  }

  std::map<std::uint32_t, ProcessOwner> processes{
      {kServerPid, {u"server.exe", u"C:\\Apps\\server.exe", u"S-1-5-21-7-1001"}},
      {41, {u"browser.exe", u"C:\\Apps\\browser.exe", u"S-1-5-21-7-1001"}},
  };
  std::map<std::u16string, std::u16string> serviceSids;      // service name -> SID
  std::map<std::u16string, std::u16string> serviceAccounts;  // SID -> service name
  std::map<std::uint32_t, int> processQueries;
  std::map<std::u16string, int> serviceQueries;
};

Address V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }

MachineTcpConnection Listening(std::uint16_t port, std::uint32_t pid,
                               std::optional<platform::OwnerModule> module = std::nullopt) {
  MachineTcpConnection row;
  row.state = platform::MIB_TCP_STATE_LISTEN;
  row.localPort = port;
  row.processId = pid;
  row.module = std::move(module);
  return row;
}

MachineTcpConnection Established(Address local, std::uint16_t localPort, Address remote, std::uint16_t remotePort,
                                 std::uint32_t pid = kServerPid) {
  MachineTcpConnection row;
  row.localAddress = local;
  row.localPort = localPort;
  row.remoteAddress = remote;
  row.remotePort = remotePort;
  row.processId = pid;
  return row;
}

// The driver's flow of an established row, seen from this machine.
FlowSpec FlowOf(const MachineTcpConnection& row, std::uint32_t direction, std::uint32_t appId) {
  FlowSpec flow;
  flow.appId = appId;
  flow.direction = direction;
  flow.kind = direction == 0 ? testing::kAcceptKind : testing::kConnectKind;
  flow.local = row.localAddress;
  flow.remote = row.remoteAddress;
  flow.localPort = row.localPort;
  flow.remotePort = row.remotePort;
  return flow;
}

struct Instance {
  std::uint32_t processId;
  std::uint32_t appId;
};

// A snapshot with flows and, after them in their own section, instances.
testing::Bytes Snapshot(const std::vector<FlowSpec>& flows, const std::vector<Instance>& instances = {}) {
  testing::NodeSnapshotSpec spec;
  spec.flows = static_cast<std::uint32_t>(flows.size());
  spec.instances = static_cast<std::uint32_t>(instances.size());
  testing::Bytes bytes = testing::NodeSnapshot(spec);
  for (std::size_t i = 0; i < flows.size(); ++i) {
    testing::PutFlow(bytes, testing::GetU32(bytes, testing::kNodeFlowsOffset) + 248 * i, flows[i]);
  }
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const std::size_t at = testing::GetU32(bytes, testing::kNodeInstancesOffset) + 208 * i;
    testing::PutU32(bytes, at + 192, instances[i].processId);
    testing::PutU32(bytes, at + 196, instances[i].appId);
  }
  return bytes;
}

DriverAppIdentity App(std::uint32_t appId, std::int64_t dbId, std::u16string path = {}, std::u16string sid = {}) {
  DriverAppIdentity app = testing::KnownApp(appId, dbId, dbId + 100);
  app.dosPath = path;
  app.devicePath = path;
  app.identitySid = std::move(sid);
  return app;
}

class LiveConnectionListTest : public ::testing::Test {
 protected:
  LiveConnectionList Build(std::vector<MachineTcpConnection> tcp, const testing::Bytes& snapshot = {}) {
    platform::ScopedConnectionTables tables(std::move(tcp), {});
    return BuildLiveConnections(snapshot, known_, owners_);
  }

  const MachineTcpConnection inbound_ = Established(V4(192, 168, 1, 5), 8443, V4(192, 168, 1, 20), 50000);
  std::vector<DriverAppIdentity> known_{App(7, 70), App(8, 80)};
  ScriptedOwners owners_;
};

TEST_F(LiveConnectionListTest, WithoutADriverOnlyListeningSocketsAreListedAndOthersCounted) {
  const LiveConnectionList list = Build({
      Listening(8443, kServerPid),
      inbound_,
      Established(V4(127, 0, 0, 1), 9000, V4(127, 0, 0, 1), 50001),
  });
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].state, "listening");
  EXPECT_EQ(list.rows[0].localAddress, "0.0.0.0");
  EXPECT_EQ(list.rows[0].localPort, 8443u);
  EXPECT_EQ(list.rows[0].appPath, "C:\\Apps\\server.exe");
  EXPECT_EQ(list.rows[0].appName, "server.exe");
  EXPECT_EQ(list.unattributedConnections, 1) << "the loopback connection is not counted";
  EXPECT_TRUE(list.complete);
}

TEST_F(LiveConnectionListTest, AnInboundConnectionTheDriverSawIsConnectedWithTheFlowsApplication) {
  const LiveConnectionList list = Build({inbound_}, Snapshot({FlowOf(inbound_, 0, 8)}));
  ASSERT_EQ(list.rows.size(), 1u);
  const ServiceContact& row = list.rows[0];
  EXPECT_EQ(row.state, "connected");
  EXPECT_EQ(row.remoteAddress, "192.168.1.20");
  EXPECT_EQ(row.remotePort, 50000u);
  EXPECT_EQ(row.appId, 80);
  EXPECT_EQ(row.appIdentityId, 180);
  EXPECT_EQ(row.appPath, "C:\\Apps\\server.exe");
  EXPECT_TRUE(row.ownerSid.empty());
  EXPECT_EQ(list.unattributedConnections, 0);
}

TEST_F(LiveConnectionListTest, AnOutboundConnectionIsListedNowhereAndNotCounted) {
  const MachineTcpConnection outbound = Established(V4(192, 168, 1, 5), 50123, V4(10, 0, 0, 1), 443, 41);
  const LiveConnectionList list = Build({outbound}, Snapshot({FlowOf(outbound, 1, 7)}));
  EXPECT_TRUE(list.rows.empty());
  EXPECT_EQ(list.unattributedConnections, 0);
}

TEST_F(LiveConnectionListTest, TwoFlowsOfOnePairButDifferentApplicationsLeaveItUnattributed) {
  const LiveConnectionList list = Build({inbound_}, Snapshot({FlowOf(inbound_, 0, 7), FlowOf(inbound_, 0, 8)}));
  EXPECT_TRUE(list.rows.empty());
  EXPECT_EQ(list.unattributedConnections, 1);
}

TEST_F(LiveConnectionListTest, ClosedListeningAndNotEstablishedFlowsAttributeNothing) {
  FlowSpec closed = FlowOf(inbound_, 0, 8);
  closed.flags = testing::kClosedFlag;
  FlowSpec udp = FlowOf(inbound_, 0, 8);
  udp.protocol = 17;
  MachineTcpConnection closing = inbound_;
  closing.state = platform::MIB_TCP_STATE_TIME_WAIT;
  closing.remotePort = 50001;
  const LiveConnectionList list = Build({inbound_, closing}, Snapshot({closed, udp, FlowOf(closing, 0, 8)}));
  EXPECT_TRUE(list.rows.empty());
  EXPECT_EQ(list.unattributedConnections, 1) << "only the established row counts";
}

TEST_F(LiveConnectionListTest, ASharedProcessServiceSocketGetsTheServiceSidAndItsApplication) {
  constexpr std::uint32_t kHostPid = 900;
  owners_.processes[kHostPid] = {u"svchost.exe", std::u16string(kSvchost), u"S-1-5-18"};
  owners_.serviceSids[u"Spooler"] = u"S-1-5-80-11";
  owners_.serviceAccounts = {{u"S-1-5-80-11", u"Spooler"}, {u"S-1-5-80-12", u"Schedule"}};
  known_ = {App(1, 10, std::u16string(kSvchost), u"S-1-5-80-12"), App(2, 20, std::u16string(kSvchost), u"S-1-5-80-11")};
  const LiveConnectionList list =
      Build({Listening(515, kHostPid, platform::OwnerModule{u"Spooler", std::u16string(kSvchost)})},
            Snapshot({}, {{kHostPid, 1}, {kHostPid, 2}}));
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].ownerSid, u"S-1-5-80-11");
  EXPECT_EQ(list.rows[0].appName, "Spooler");
  EXPECT_EQ(list.rows[0].appId, 20);
  EXPECT_EQ(list.rows[0].appIdentityId, 120);
}

TEST_F(LiveConnectionListTest, AListeningSocketOfAProgramGetsItsUserSidAndTheOneApplicationOfItsImage) {
  known_ = {App(3, 30, u"C:\\Apps\\server.exe")};
  const LiveConnectionList list = Build({Listening(8443, kServerPid)});
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].ownerSid, u"S-1-5-21-7-1001");
  EXPECT_EQ(list.rows[0].appId, 30);
}

TEST_F(LiveConnectionListTest, AModulePathWithoutAnOpenableProcessIsKeptOnlyWhenAbsoluteOrSystem) {
  struct Case {
    std::u16string modulePath;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {u"System", "SYSTEM"}, {u"system", "SYSTEM"}, {u"D:\\Tools\\agent.exe", "D:\\Tools\\agent.exe"},
      {u"agent.exe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.modulePath));
    const LiveConnectionList list = Build({Listening(445, 4, platform::OwnerModule{u"System", c.modulePath})});
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].appPath, c.expected);
    EXPECT_EQ(list.rows[0].appName, "System");
    EXPECT_TRUE(list.rows[0].ownerSid.empty());
  }
}

TEST_F(LiveConnectionListTest, The1025thListedRowIsRefusedWhileUnattributedRowsTakeNoPlace) {
  std::vector<MachineTcpConnection> tcp;
  for (std::uint16_t port = 1; port <= 1024; ++port) tcp.push_back(Listening(port, kServerPid));
  tcp.push_back(inbound_);
  tcp.push_back(Listening(2000, kServerPid));
  const LiveConnectionList list = Build(tcp);
  EXPECT_EQ(list.rows.size(), 1024u);
  EXPECT_EQ(list.rows.back().localPort, 1024u);
  EXPECT_EQ(list.unattributedConnections, 1);
  EXPECT_FALSE(list.complete);
  EXPECT_TRUE(list.error.empty());
  EXPECT_EQ(owners_.processQueries[kServerPid], 1) << "each process is asked once";
}

TEST_F(LiveConnectionListTest, ATableThatCannotBeReadMarksTheListIncompleteAndTheOtherFamilyIsStillRead) {
  MachineTcpConnection v6 = Listening(8443, kServerPid);
  v6.family = platform::kAfInet6;
  v6.localAddress = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  v6.localScopeId = 3;
  platform::ScopedConnectionTables tables({v6}, {});
  tables.FailNext(platform::ERROR_ACCESS_DENIED);
  const LiveConnectionList list = BuildLiveConnections({}, known_, owners_);
  EXPECT_FALSE(list.complete);
  EXPECT_EQ(list.error, "Windows could not provide the complete TCP connection state.");
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].localAddress, "fe80::5%3");
  EXPECT_EQ(list.rows[0].scopeId, 3u);
}

TEST_F(LiveConnectionListTest, ALinkLocalConnectionMatchesTheFlowOfItsInterface) {
  MachineTcpConnection row = inbound_;
  row.family = platform::kAfInet6;
  row.localAddress = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  row.remoteAddress = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  row.localScopeId = 3;
  row.remoteScopeId = 3;
  FlowSpec flow = FlowOf(row, 0, 8);
  flow.ipVersion = 6;
  testing::Bytes other = Snapshot({flow});
  testing::Bytes same = other;
  testing::PutU32(same, testing::GetU32(same, testing::kNodeFlowsOffset) + 116, 3);  // interfaceIndex
  testing::PutU32(other, testing::GetU32(other, testing::kNodeFlowsOffset) + 116, 4);
  EXPECT_EQ(Build({row}, same).rows.size(), 1u);
  EXPECT_EQ(Build({row}, other).unattributedConnections, 1);
}

TEST_F(LiveConnectionListTest, RowsAreOrderedByPortThenStateThenAddresses) {
  const MachineTcpConnection second = Established(V4(192, 168, 1, 5), 8443, V4(192, 168, 1, 3), 50000);
  MachineTcpConnection local = Listening(8443, kServerPid);
  local.localAddress = V4(192, 168, 1, 5);
  const LiveConnectionList list = Build({Listening(9000, kServerPid), inbound_, local, second, Listening(8443, kServerPid)},
                                        Snapshot({FlowOf(inbound_, 0, 8), FlowOf(second, 0, 8)}));
  std::vector<std::string> order;
  for (const ServiceContact& row : list.rows) {
    order.push_back(std::to_string(row.localPort) + " " + row.state + " " + row.localAddress + " " + row.remoteAddress);
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "8443 connected 192.168.1.5 192.168.1.20",
                       "8443 connected 192.168.1.5 192.168.1.3",
                       "8443 listening 0.0.0.0 ",
                       "8443 listening 192.168.1.5 ",
                       "9000 listening 0.0.0.0 ",
                   }));
}

}  // namespace
}  // namespace quill
