// The simulated local network: its device records, group delivery, the
// record of arrivals, ICMP echo and the NetAPI credential rule.
#include "platform/local_network.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/hex.h"
#include "platform/icmp_echo.h"
#include "platform/netapi.h"
#include "platform/sockets.h"
#include "platform/thread_impersonation.h"

namespace quill::platform {
namespace {

using nlohmann::json;

std::vector<LocalDevice> Devices(const char* text) {
  auto parsed = LocalDevicesFromJson(json::parse(text));
  if (auto* problem = std::get_if<LocalNetworkProblem>(&parsed)) {
    ADD_FAILURE() << problem->why;
    return {};
  }
  return std::get<std::vector<LocalDevice>>(parsed);
}

constexpr const char* kTwoPrintersAndANas = R"([
  {"address": "192.168.1.40", "groups": ["239.255.255.250"], "echoTtl": 255,
   "udp": [{"port": 1900, "answers": [{"text": "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", "delayMs": 5}]}]},
  {"address": "192.168.1.41", "groups": ["239.255.255.250"],
   "udp": [{"port": 1900, "answers": [{"text": "HTTP/1.1 200 OK\r\n\r\n"}]},
           {"port": 3702, "answers": [{"text": "<a:RelatesTo>{messageId}</a:RelatesTo>", "copyId": "wsDiscovery"}]}]},
  {"address": "192.168.1.20", "echoTtl": 128,
   "tcp": [{"port": 445, "state": "open"}],
   "netApi": {"serverName": "NAS", "comment": "files", "serverType": 4099, "computerName": "NAS",
              "langroup": "WORKGROUP", "anonymous": false}},
  {"address": "192.168.1.21",
   "tcp": [{"port": 445, "state": "open"}],
   "netApi": {"serverName": "OPEN", "serverType": 3, "workstation": false, "anonymous": true}}
])";

class LocalNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EnsureWinsockStarted(), 0); }
  ScopedLocalNetwork network_{Devices(kTwoPrintersAndANas)};
};

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST_F(LocalNetworkTest, GroupDatagramReachesEveryDeviceOfThatGroupAndPortAndIsRecorded) {
  const SocketHandle s = OpenSocket(kAfInet, kSockDgram, kIpprotoUdp);
  const std::uint32_t timeout = 500, ttl = 1;
  SetSocketOption(s, kSolSocket, kSoRcvTimeo, &timeout, sizeof timeout);
  SetSocketOption(s, kIpprotoIp, kIpMulticastTtl, &ttl, sizeof ttl);
  ASSERT_EQ(BindSocket(s, {{}, 50000}), 0);
  ASSERT_EQ(SendTo(s, Bytes("M-SEARCH"), {{239, 255, 255, 250}, 1900}), 8);
  std::vector<std::string> senders;
  std::vector<std::uint8_t> buffer(2047);
  for (Ipv4Endpoint from; ReceiveFrom(s, buffer, &from) > 0;) {
    senders.push_back(std::to_string(from.address[3]) + ":" + std::to_string(from.port));
  }
  EXPECT_EQ(LastSocketError(), WSAETIMEDOUT);
  EXPECT_THAT(senders, ::testing::UnorderedElementsAre("40:1900", "41:1900"));
  CloseSocket(s);

  const json received = network_.Network().Received()["devices"];
  const json expected{{"transport", "udp"}, {"port", 1900}, {"sourcePort", 50000}, {"ttl", 1},
                      {"bytes", BytesToHex(Bytes("M-SEARCH"))}};
  EXPECT_EQ(received[0]["received"], json::array({expected}));
  EXPECT_EQ(received[1]["received"], json::array({expected}));
  EXPECT_EQ(received[2]["received"], json::array()) << "not in the group";
}

TEST_F(LocalNetworkTest, WsDiscoveryAnswerRelatesToTheProbesMessageId) {
  const SocketHandle s = OpenSocket(kAfInet, kSockDgram, 0);
  const std::uint32_t timeout = 1000;
  SetSocketOption(s, kSolSocket, kSoRcvTimeo, &timeout, sizeof timeout);
  SendTo(s, Bytes("<a:MessageID>urn:uuid:1234</a:MessageID>"), {{192, 168, 1, 41}, 3702});
  std::vector<std::uint8_t> buffer(4095);
  const int n = ReceiveFrom(s, buffer, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n), "<a:RelatesTo>urn:uuid:1234</a:RelatesTo>");
  CloseSocket(s);
}

TEST_F(LocalNetworkTest, IcmpEchoGivesTheDevicesTtlAndTimesOutWithoutOne) {
  const IcmpHandle icmp = IcmpCreateFile();
  const char payload[] = "Quillmarrow-probe";  // 17 characters and the zero byte
  alignas(8) std::uint8_t reply[66];
  ASSERT_EQ(IcmpSendEcho(icmp, {192, 168, 1, 20}, payload, sizeof payload, nullptr, reply, sizeof reply, 450), 1u);
  const auto* echo = reinterpret_cast<const IcmpEchoReply*>(reply);
  EXPECT_EQ(echo->Status, IP_SUCCESS);
  EXPECT_EQ(echo->Options.Ttl, 128);
  EXPECT_EQ(echo->DataSize, 18);
  EXPECT_EQ(IcmpSendEcho(icmp, {192, 168, 1, 21}, payload, sizeof payload, nullptr, reply, sizeof reply, 450), 0u);
  EXPECT_EQ(LastIcmpError(), IP_REQ_TIMED_OUT);
  EXPECT_EQ(IcmpSendEcho(icmp, {192, 168, 1, 20}, payload, sizeof payload, nullptr, reply, 65, 450), 0u);
  EXPECT_EQ(LastIcmpError(), IP_BUF_TOO_SMALL);
  IcmpCloseHandle(icmp);
  const json received = network_.Network().Received()["devices"][2]["received"];
  ASSERT_EQ(received.size(), 1u) << "the short buffer sent nothing";
  EXPECT_EQ(received[0]["transport"], "icmp");
  EXPECT_EQ(received[0]["bytes"], BytesToHex(std::vector<std::uint8_t>(payload, payload + sizeof payload)));
}

std::uint32_t ServerInfo(const char16_t* server, std::uint32_t* type, std::u16string* name) {
  std::uint8_t* buffer = nullptr;
  const std::uint32_t status = NetServerGetInfo(server, 101, &buffer);
  if (status == NERR_Success) {
    const auto* info = reinterpret_cast<const ServerInfo101*>(buffer);
    *type = info->sv101_type;
    *name = info->sv101_name;
    NetApiBufferFree(buffer);
  }
  return status;
}

TEST_F(LocalNetworkTest, NetApiAnonymousCallerGetsNothingFromADeviceThatWantsCredentials) {
  std::uint32_t type = 0;
  std::u16string name;
  {
    ScopedAnonymousImpersonation anonymous;
    EXPECT_EQ(ServerInfo(u"\\\\192.168.1.20", &type, &name), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ServerInfo(u"\\\\192.168.1.21", &type, &name), NERR_Success);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(name, u"OPEN");
    std::uint8_t* buffer = nullptr;
    EXPECT_EQ(NetWkstaGetInfo(u"\\\\192.168.1.21", 100, &buffer), ERROR_ACCESS_DENIED) << "serverType only";
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(ServerInfo(u"\\\\192.168.1.20", &type, &name), NERR_Success);
  EXPECT_EQ(name, u"NAS");
  std::uint8_t* buffer = nullptr;
  ASSERT_EQ(NetWkstaGetInfo(u"\\\\192.168.1.20", 100, &buffer), NERR_Success);
  EXPECT_EQ(std::u16string(reinterpret_cast<WkstaInfo100*>(buffer)->wki100_langroup), u"WORKGROUP");
  NetApiBufferFree(buffer);
  EXPECT_EQ(NetServerGetInfo(u"\\\\192.168.1.20", 102, &buffer), ERROR_INVALID_LEVEL);
  EXPECT_EQ(NetServerGetInfo(u"\\\\192.168.1.99", 101, &buffer), ERROR_BAD_NETPATH);

  const json calls = network_.Network().Received()["netApiCalls"];
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], (json{{"function", "server"}, {"server", "\\\\192.168.1.20"}, {"level", 101},
                            {"credential", "anonymous"}}));
  EXPECT_EQ(calls[3]["credential"], "machineAccount") << "this test runs as root, LocalSystem";
}

TEST(LocalNetworkRecords, BadDeviceRecordsNameWhereAndWhy) {
  struct Case {
    const char* text;
    std::vector<std::variant<std::string, std::size_t>> at;
    const char* why;
  };
  const Case cases[] = {
      {R"({})", {}, "expected a list"},
      {R"([{"address": "fe80::1"}])", {0u, std::string("address")}, "expected an IPv4 address"},
      {R"([{"address": "10.0.0.1", "ipv6Address": "fd77::1::2"}])", {0u, std::string("ipv6Address")},
       "expected an IPv6 address"},
      {R"([{"address": "10.0.0.1", "ipv6Address": "10.0.0.1"}])", {0u, std::string("ipv6Address")},
       "expected an IPv6 address"},
      {R"([{"address": "10.0.0.1", "colour": 1}])", {0u, std::string("colour")}, "unknown key \"colour\""},
      {R"([{"address": "10.0.0.1"}, {"address": "10.0.0.1"}])", {1u, std::string("address")}, "device listed twice"},
      {R"([{"address": "10.0.0.1", "groups": ["10.0.0.2"]}])", {0u, std::string("groups"), 0u},
       "expected a group address (224.0.0.0/4)"},
      {R"([{"address": "10.0.0.1", "udp": [{"port": 70000}]}])", {0u, std::string("udp"), 0u, std::string("port")},
       "expected a number from 0 to 65535"},
      {R"([{"address": "10.0.0.1", "udp": [{"port": 1, "answers": [{"bytes": "0g"}]}]}])",
       {0u, std::string("udp"), 0u, std::string("answers"), 0u, std::string("bytes")}, "expected hex digits"},
      {R"([{"address": "10.0.0.1", "udp": [{"port": 1, "answers": [{"bytes": "00", "text": "x"}]}]}])",
       {0u, std::string("udp"), 0u, std::string("answers"), 0u}, "expected one of \"bytes\" and \"text\""},
      {R"([{"address": "10.0.0.1", "tcp": [{"port": 80, "state": "half"}]}])",
       {0u, std::string("tcp"), 0u, std::string("state")},
       "expected \"open\", \"refused\", \"silent\" or \"bridged\""},
      {R"([{"address": "10.0.0.1", "tcp": [{"port": 22, "state": "bridged"}]}])",
       {0u, std::string("tcp"), 0u}, "missing \"bridgePort\""},
      {R"([{"address": "10.0.0.1", "tcp": [{"port": 22, "state": "bridged", "bridgePort": 0}]}])",
       {0u, std::string("tcp"), 0u, std::string("bridgePort")}, "port 0"},
      {R"([{"address": "10.0.0.1", "tcp": [{"port": 22, "state": "open", "bridgePort": 2222}]}])",
       {0u, std::string("tcp"), 0u, std::string("bridgePort")}, "only a bridged port has one"},
      {R"([{"address": "10.0.0.1", "http": [{"path": "/"}]}])", {0u, std::string("http"), 0u, std::string("port")},
       "the device's port is not open (list it under \"tcp\")"},
      {R"([{"address": "10.0.0.1", "tcp": [{"port": 80, "state": "open"}], "http": [{"path": "/a b"}]}])",
       {0u, std::string("http"), 0u, std::string("path")}, "expected a request target without spaces or line ends"},
  };
  for (const Case& c : cases) {
    auto parsed = LocalDevicesFromJson(json::parse(c.text));
    auto* problem = std::get_if<LocalNetworkProblem>(&parsed);
    ASSERT_NE(problem, nullptr) << c.text;
    EXPECT_EQ(problem->at, c.at) << c.text;
    EXPECT_EQ(problem->why, c.why) << c.text;
  }
}

// A connect names its scope with an IPv6 address and only then; the
// device's IPv6 address answers as its IPv4 one does.
TEST(LocalNetworkSessions, ConnectFramesAndTheirScope) {
  LocalNetwork network(Devices(R"([{"address": "192.168.7.1", "ipv6Address": "fd77::1", "interfaceIndex": 7,
                                    "tcp": [{"port": 22, "state": "open"}]}])"));
  // Unsigned numbers, as a parsed frame holds them.
  const json base = {{"k", "connect"}, {"port", 22u}, {"sourcePort", 50000u}};
  const struct {
    const char* name;
    json changes;
    bool accepted;
    std::optional<int> error;  // of the "connected" answer; none: no answer
  } cases[] = {
      {"IPv4", json::object({{"address", "192.168.7.1"}}), true, 0},
      {"IPv4 with a scope", json::object({{"address", "192.168.7.1"}, {"scopeId", 7u}}), false, std::nullopt},
      {"IPv6", json::object({{"address", "fd77::1"}, {"scopeId", 0u}}), true, 0},
      {"IPv6 without a scope", json::object({{"address", "fd77::1"}}), false, std::nullopt},
      {"IPv6 scope out of range", json::object({{"address", "fd77::1"}, {"scopeId", 4294967296u}}), false,
       std::nullopt},
      {"malformed IPv6", json::object({{"address", "fd77::1::2"}, {"scopeId", 0u}}), false, std::nullopt},
      {"IPv6 without a device", json::object({{"address", "fd77::2"}, {"scopeId", 0u}}), true, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<json> answers;
    const auto session = network.OpenSession(true, [&](const json& frame) {
      answers.push_back(frame);
      return true;
    });
    json frame = base;
    frame.update(c.changes);
    EXPECT_EQ(session->Handle(frame), c.accepted) << c.name;
    if (c.error) {
      ASSERT_EQ(answers.size(), 1u) << c.name;
      EXPECT_EQ(answers[0].value("error", -1), *c.error) << c.name;
    } else {
      EXPECT_TRUE(answers.empty()) << c.name;
    }
    session->Close();
  }
}

TEST(LocalNetworkRecords, RecordOfArrivalsIsBounded) {
  ASSERT_EQ(EnsureWinsockStarted(), 0);
  ScopedLocalNetwork network(Devices(R"([{"address": "10.1.1.1"}])"));
  const SocketHandle s = OpenSocket(kAfInet, kSockDgram, 0);
  const std::vector<std::uint8_t> big(60000, 1);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(SendTo(s, big, {{10, 1, 1, 1}, 9}), 60000);
  CloseSocket(s);
  // The serving thread records the sends after they were written: wait
  // until it has taken all eight.
  for (int tries = 0; tries < 500 && network.Network().Received()["dropped"] != 4; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const json received = network.Network().Received();
  EXPECT_EQ(received["devices"][0]["received"].size(), 4u);
  EXPECT_EQ(received["dropped"], 4);
}

}  // namespace
}  // namespace quill::platform
