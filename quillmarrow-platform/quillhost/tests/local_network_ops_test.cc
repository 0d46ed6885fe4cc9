// The machine's local network as a program of the machine meets it: the
// platform's sockets, ICMP echo and NetAPI over quillhost's socket against
// the devices of a scenario, and the test op that tells what each device
// received.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/hex.h"
#include "platform/host_protocol.h"
#include "platform/host_query.h"
#include "platform/icmp_echo.h"
#include "platform/ip_neighbor_table.h"
#include "platform/netapi.h"
#include "platform/sockets.h"
#include "platform/thread_impersonation.h"
#include "quillhost/host_server.h"
#include "quillhost/process_launcher.h"
#include "quillhost/scenario.h"

namespace quill::host {
namespace {

using nlohmann::json;
using namespace platform;
namespace hp = platform::host_protocol;

constexpr const char* kScenario = R"({
  "testMachine": true,
  "localNetwork": {"devices": [
    {"address": "192.168.1.20", "interfaceIndex": 7, "echoTtl": 128,
     "udp": [{"port": 137, "answers": [{"bytes": "0000840000000001", "copyId": "dns"}]}],
     "tcp": [{"port": 445, "state": "open"}, {"port": 139, "state": "silent"}],
     "netApi": {"serverName": "NAS", "serverType": 4099, "computerName": "NAS", "langroup": "WORKGROUP"}},
    {"address": "192.168.1.40", "groups": ["239.255.255.250"],
     "udp": [{"port": 1900, "answers": [{"text": "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.40/d.xml\r\n\r\n"}]}],
     "tcp": [{"port": 80, "state": "open"}],
     "http": [{"path": "/d.xml", "body": "<friendlyName>Printer</friendlyName>"}]},
    {"address": "192.168.1.41", "groups": ["239.255.255.250"],
     "udp": [{"port": 1900, "answers": [{"text": "HTTP/1.1 200 OK\r\n\r\n", "delayMs": 20}]}],
     "netApi": {"serverName": "NOPE"}}
  ]}
})";

class LocalNetworkOpsTest : public ::testing::Test {
 protected:
  LocalNetworkOpsTest() {
    server_.SetLocalNetwork(&network_);
    server_.Start();
    setenv("QUILL_HOST_SOCKET", socket_.c_str(), 1);
    EnsureWinsockStarted();
  }
  ~LocalNetworkOpsTest() override {
    unsetenv("QUILL_HOST_SOCKET");
    server_.Stop();
  }

  json Received() {
    json reply;
    EXPECT_EQ(hp::AskHostOnce(socket_, {{"op", "localNetworkReceived"}, {"id", 1}}, &reply), 0u);
    return reply;
  }

  static SocketHandle Udp(std::uint32_t timeoutMs) {
    const SocketHandle s = OpenSocket(kAfInet, kSockDgram, kIpprotoUdp);
    EXPECT_NE(s, kInvalidSocket) << LastSocketError();
    SetSocketOption(s, kSolSocket, kSoRcvTimeo, &timeoutMs, sizeof timeoutMs);
    return s;
  }

  const std::string socket_ = (std::filesystem::temp_directory_path() /
                               ("quillhost-lan-" + std::to_string(std::random_device()()) + ".sock"))
                                  .string();
  Scenario scenario_ = ParseScenario(kScenario, "lan.json", "/");
  LocalNetwork network_{scenario_.localNetwork};
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  ServiceManagerModel model_{{}, launcher_, {}};
  HostServer server_{model_, socket_, "", nullptr, nullptr, nullptr, nullptr, TestOps::Served};
};

TEST_F(LocalNetworkOpsTest, UdpAnswerCopiesTheQueryIdAndTheDeviceRecordsTheQuery) {
  const SocketHandle s = Udp(2000);
  const std::vector<std::uint8_t> query{0x51, 0x4D, 0, 0, 0, 1};
  ASSERT_EQ(SendTo(s, query, {{192, 168, 1, 20}, 137}), 6);
  std::vector<std::uint8_t> buffer(576);
  Ipv4Endpoint from;
  ASSERT_EQ(ReceiveFrom(s, buffer, &from), 8) << LastSocketError();
  EXPECT_EQ(from, (Ipv4Endpoint{{192, 168, 1, 20}, 137}));
  EXPECT_EQ(BytesToHex(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 8)), "514d840000000001");
  Ipv4Endpoint local;
  ASSERT_EQ(LocalEndpoint(s, &local), 0);
  CloseSocket(s);
  const json received = Received()["devices"][0];
  EXPECT_EQ(received["address"], "192.168.1.20");
  ASSERT_EQ(received["received"].size(), 1u);
  EXPECT_EQ(received["received"][0]["bytes"], "514d00000001");
  EXPECT_EQ(received["received"][0]["sourcePort"], local.port);
}

TEST_F(LocalNetworkOpsTest, GroupDatagramReachesBothDevicesOfTheGroup) {
  const SocketHandle s = Udp(300);
  const std::string search = "M-SEARCH * HTTP/1.1\r\n\r\n";
  ASSERT_GT(SendTo(s, std::span(reinterpret_cast<const std::uint8_t*>(search.data()), search.size()),
                   {{239, 255, 255, 250}, 1900}),
            0);
  std::vector<int> senders;
  std::vector<std::uint8_t> buffer(2047);
  for (Ipv4Endpoint from; ReceiveFrom(s, buffer, &from) > 0;) senders.push_back(from.address[3]);
  EXPECT_EQ(LastSocketError(), WSAETIMEDOUT);
  EXPECT_THAT(senders, ::testing::UnorderedElementsAre(40, 41));
  CloseSocket(s);
  const json devices = Received()["devices"];
  EXPECT_EQ(devices[0]["received"].size(), 0u);
  EXPECT_EQ(devices[1]["received"].size(), 1u);
  EXPECT_EQ(devices[2]["received"].size(), 1u);
}

// Non-blocking connect and select on writability for `timeoutMs`: 0 open,
// 10061 refused (seen in the except set), -1 nothing.
int Probe(const Ipv4Endpoint& remote, long timeoutMs) {
  const SocketHandle s = OpenSocket(kAfInet, kSockStream, kIpprotoTcp);
  SetNonBlocking(s, true);
  EXPECT_EQ(ConnectSocket(s, remote), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEWOULDBLOCK);
  SocketSet write, except;
  write.Add(s);
  except.Add(s);
  SocketTimeValue timeout{0, timeoutMs * 1000};
  SelectSockets(nullptr, &write, &except, &timeout);
  int result = -1;
  if (write.Contains(s) || except.Contains(s)) {
    int length = sizeof result;
    GetSocketOption(s, kSolSocket, kSoError, &result, &length);
  }
  CloseSocket(s);
  return result;
}

TEST_F(LocalNetworkOpsTest, TcpPortsOpenRefusedAndSilent) {
  EXPECT_EQ(Probe({{192, 168, 1, 20}, 445}, 500), 0);
  EXPECT_EQ(Probe({{192, 168, 1, 20}, 3389}, 500), WSAECONNREFUSED);
  EXPECT_EQ(Probe({{192, 168, 1, 20}, 139}, 100), -1);
  EXPECT_EQ(Probe({{192, 168, 1, 77}, 80}, 100), -1);
}

TEST_F(LocalNetworkOpsTest, HttpPathIsServedAsPlainHttp11) {
  const SocketHandle s = OpenSocket(kAfInet, kSockStream, 0);
  const std::uint32_t timeout = 2000;
  SetSocketOption(s, kSolSocket, kSoRcvTimeo, &timeout, sizeof timeout);
  ASSERT_EQ(ConnectSocket(s, {{192, 168, 1, 40}, 80}), 0) << LastSocketError();
  const std::string request = "GET /d.xml HTTP/1.1\r\nHost: 192.168.1.40\r\nUser-Agent: Quillmarrow\r\n\r\n";
  Send(s, std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
  std::string response;
  std::vector<std::uint8_t> buffer(7);
  for (int n; (n = Receive(s, buffer)) > 0;) response.append(buffer.begin(), buffer.begin() + n);
  CloseSocket(s);
  EXPECT_EQ(response,
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 36\r\nConnection: close\r\n\r\n"
            "<friendlyName>Printer</friendlyName>");
  const json tcp = Received()["devices"][1]["received"][0];
  EXPECT_EQ(tcp["transport"], "tcp");
  EXPECT_EQ(tcp["bytes"], BytesToHex(std::vector<std::uint8_t>(request.begin(), request.end())));
}

TEST_F(LocalNetworkOpsTest, NetApiAnonymousCallerGetsNothingAndEveryCallNamesItsCredential) {
  std::uint8_t* buffer = nullptr;
  {
    ScopedAnonymousImpersonation anonymous;
    EXPECT_EQ(NetServerGetInfo(u"\\\\192.168.1.20", 101, &buffer), ERROR_ACCESS_DENIED);
  }
  ASSERT_EQ(NetServerGetInfo(u"\\\\192.168.1.20", 101, &buffer), NERR_Success);
  EXPECT_EQ(reinterpret_cast<ServerInfo101*>(buffer)->sv101_type, 4099u);
  EXPECT_EQ(std::u16string(reinterpret_cast<ServerInfo101*>(buffer)->sv101_name), u"NAS");
  NetApiBufferFree(buffer);
  EXPECT_EQ(NetServerGetInfo(u"\\\\192.168.1.41", 101, &buffer), ERROR_BAD_NETPATH) << "no open port 445";
  const json calls = Received()["netApiCalls"];
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["credential"], "anonymous");
  EXPECT_EQ(calls[1]["credential"], "machineAccount");
}

TEST_F(LocalNetworkOpsTest, IcmpEchoReachesTheDeviceThroughTheMachine) {
  const IcmpHandle icmp = IcmpCreateFile();
  const char payload[] = "Quillmarrow-probe";
  alignas(8) std::uint8_t reply[66];
  ASSERT_EQ(IcmpSendEcho(icmp, {192, 168, 1, 20}, payload, sizeof payload, nullptr, reply, sizeof reply, 450), 1u);
  EXPECT_EQ(reinterpret_cast<IcmpEchoReply*>(reply)->Options.Ttl, 128);
  EXPECT_EQ(IcmpSendEcho(icmp, {192, 168, 1, 40}, payload, sizeof payload, nullptr, reply, sizeof reply, 450), 0u);
  EXPECT_EQ(LastIcmpError(), IP_REQ_TIMED_OUT);
  IcmpCloseHandle(icmp);
}

TEST_F(LocalNetworkOpsTest, MistypedRequestsAreRefusedAndTheMachineGoesOn) {
  const json requests[] = {
      {{"op", "icmpEcho"}, {"address", "not an address"}},
      {{"op", "icmpEcho"}, {"address", "192.168.1.20"}, {"data", "zz"}},
      {{"op", "netApi"}, {"function", "share"}, {"server", "\\\\1.2.3.4"}, {"level", 1}, {"anonymous", true}},
      {{"op", "netApi"}, {"function", "server"}, {"server", "\\\\1.2.3.4"}, {"level", 101}},
      {{"op", "openSocket"}, {"type", "raw"}},
  };
  for (json request : requests) {
    request["id"] = 1;
    json reply;
    EXPECT_EQ(hp::AskHostOnce(socket_, request, &reply), ERROR_INVALID_PARAMETER) << request.dump();
  }
  // A socket session that receives a frame of another kind ends.
  Win32Error error = 0;
  const int fd = hp::ConnectUnixSocket(socket_, error);
  ASSERT_GE(fd, 0);
  hp::FrameReader reader;
  json reply;
  ASSERT_TRUE(hp::WriteFrame(fd, {{"op", "openSocket"}, {"id", 1}, {"type", "udp"}}));
  ASSERT_TRUE(hp::ReadFrame(fd, reader, reply));
  EXPECT_EQ(reply["error"], 0);
  ASSERT_TRUE(hp::WriteFrame(fd, {{"k", "sendTo"}, {"address", "192.168.1.20"}, {"port", 99999}, {"sourcePort", 1},
                                  {"ttl", 1}, {"data", ""}}));
  EXPECT_FALSE(hp::ReadFrame(fd, reader, reply)) << "closed without a reply";
  hp::CloseSocket(fd);
  EXPECT_EQ(Probe({{192, 168, 1, 20}, 445}, 500), 0);
}

TEST_F(LocalNetworkOpsTest, ARouterNeighbourReadsBackAsARouter) {
  const json router = {{"interfaceIndex", 7}, {"family", 4}, {"address", "192.168.1.1"},
                       {"mac", "aa:bb:cc:00:11:22"}, {"state", 5}, {"isRouter", true}};
  json host = router;
  host["address"] = "192.168.1.20";
  host.erase("isRouter");
  json reply;
  ASSERT_EQ(hp::AskHostOnce(socket_, {{"op", "setRoutes"}, {"id", 1}, {"routes", json::array()},
                                      {"neighbors", {router, host}}},
                            &reply),
            ERROR_SUCCESS);
  // A mistyped flag refuses the whole change; the tables stay as they were.
  for (const json& flag : {json(1), json("true"), json(nullptr)}) {
    json bad = router;
    bad["isRouter"] = flag;
    EXPECT_EQ(hp::AskHostOnce(socket_, {{"op", "setRoutes"}, {"id", 2}, {"routes", json::array()},
                                        {"neighbors", {bad}}},
                              &reply),
              ERROR_INVALID_PARAMETER)
        << flag.dump();
  }
  std::vector<IpNeighborRow> rows;
  ASSERT_EQ(GetIpNetTable2(kAfInet, &rows), ERROR_SUCCESS);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].address[3], 1);
  EXPECT_TRUE(rows[0].isRouter);
  EXPECT_EQ(rows[1].address[3], 20);
  EXPECT_FALSE(rows[1].isRouter);
}

TEST(LocalNetworkScenarioTest, ABadDeviceIsRefusedWithItsPlace) {
  try {
    ParseScenario(R"({"localNetwork": {"devices": [{"address": "10.0.0.1",
      "udp": [{"port": 5353, "answers": [{"bytes": "abc"}]}]}]}})",
                  "lan.json", "/");
    FAIL() << "accepted";
  } catch (const ScenarioError& error) {
    EXPECT_STREQ(error.what(), "lan.json:2:52: localNetwork.devices[0].udp[0].answers[0].bytes: expected hex digits");
  }
}

TEST(RoutingScenarioTest, RoutesAndNeighborsAreCheckedAndKept) {
  const Scenario scenario = ParseScenario(R"({"routes": [{"interfaceIndex": 7, "family": 4,
      "destination": "0.0.0.0", "prefixLength": 0, "nextHop": "192.168.7.1", "metric": 25}],
      "neighbors": [{"interfaceIndex": 7, "family": 4, "address": "192.168.7.1", "mac": "aa:bb:cc:00:11:22",
      "state": 5, "isRouter": true}]})",
                                          "net.json", "/");
  EXPECT_EQ(scenario.routes.size(), 1u);
  EXPECT_EQ(scenario.neighbors[0]["mac"], "aa:bb:cc:00:11:22");
  EXPECT_EQ(scenario.neighbors[0]["isRouter"], true);
  for (const char* text : {R"({"routes": [{"interfaceIndex": 7}]})", R"({"neighbors": {}})",
                           R"({"neighbors": [{"interfaceIndex": 7, "family": 4, "address": "192.168.7.1",
                               "mac": "aa:bb:cc:00:11:2", "state": 5}]})",
                           R"({"neighbors": [{"interfaceIndex": 7, "family": 4, "address": "192.168.7.1",
                               "mac": "aa:bb:cc:00:11:22", "state": 5, "isRouter": 1}]})"}) {
    EXPECT_THROW(ParseScenario(text, "net.json", "/"), ScenarioError) << text;
  }
}

}  // namespace
}  // namespace quill::host
