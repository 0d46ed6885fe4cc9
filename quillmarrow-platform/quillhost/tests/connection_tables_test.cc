// The machine's TCP and UDP tables: connections made with the traffic ops,
// read by a program of the machine through the platform's table calls over
// the socket, and the ops' answers to mistyped requests.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/filtering_engine.h"
#include "platform/kernel_wfp.h"
#include "platform/tcp_tables.h"
#include "platform/tcp_tables_host.h"
#include "quillhost/host_connection.h"
#include "quillhost/host_server.h"
#include "quillhost/process_launcher.h"

namespace quill::host {
namespace {

using namespace platform;
using nlohmann::json;

constexpr std::uint64_t kApp = 4100;
constexpr std::uint64_t kSvchost = 800;

// The bytes of a row field as the platform lays it out.
std::array<std::uint8_t, 4> BytesOf(std::uint32_t field) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &field, sizeof field);
  return bytes;
}

std::array<std::uint8_t, 4> Port(std::uint16_t port) {
  return {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), 0, 0};
}

// A table read as the service reads it: the size first, then the table.
template <typename Row, typename Get>
std::vector<Row> ReadTable(Get get, std::uint16_t family) {
  std::uint32_t size = 0;
  EXPECT_EQ(get(family, {}, &size), ERROR_INSUFFICIENT_BUFFER);
  std::vector<std::uint64_t> buffer(size / 8 + 1);
  const auto bytes = std::as_writable_bytes(std::span(buffer)).first(size);
  EXPECT_EQ(get(family, bytes, &size), ERROR_SUCCESS);
  const auto rows = TableRows<Row>(bytes);
  return {rows.begin(), rows.end()};
}

template <typename Row, typename Get>
OwnerModule ModuleOf(const Row& row, Get get) {
  std::uint32_t size = 0;
  EXPECT_EQ(get(row, {}, &size), ERROR_INSUFFICIENT_BUFFER);
  std::vector<std::uint64_t> buffer(size / 8 + 1);
  EXPECT_EQ(get(row, std::as_writable_bytes(std::span(buffer)).first(size), &size), ERROR_SUCCESS);
  const auto* info = reinterpret_cast<const TcpipOwnerModuleBasicInfo*>(buffer.data());
  return {info->moduleName, info->modulePath};
}

// A machine with an application and a shared process hosting a service,
// served on a socket this program names as its machine's.
class ConnectionTablesTest : public ::testing::Test {
 protected:
  ConnectionTablesTest() {
    server_.Start();
    setenv("QUILL_HOST_SOCKET", socket_.c_str(), 1);
  }
  ~ConnectionTablesTest() override {
    unsetenv("QUILL_HOST_SOCKET");
    server_.Stop();
  }

  std::uint64_t Open(json request) {
    const json reply = traffic_.Connect(json::parse(request.dump()));  // numbers as the wire gives them
    EXPECT_EQ(reply.value("outcome", ""), "permitted") << reply.dump();
    return reply.value("connectionId", 0u);
  }
  json Ask(const json& request) {
    json reply;
    HostConnection connection(machine_, PeerCredentials{1, 0}, [&](const json& frame) {
      reply = frame;
      return true;
    });
    EXPECT_TRUE(connection.Handle(json::parse(request.dump())));
    return reply;
  }

  FilteringEngine engine_;
  kernel::ScopedFilteringEngine installed_{engine_};
  SimulatedNetwork network_;
  ProcessTable processes_{{{kApp, u"C:\\Apps\\a.exe", "S-1-5-21-1-2-3-1001", {}, {}, ""},
                           {kSvchost, u"C:\\Windows\\System32\\svchost.exe", "S-1-5-20", {}, {}, "", u"Dnscache"}},
                          {}};
  TrafficControl traffic_{network_, processes_, installed_};
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  ServiceManagerModel model_{{}, launcher_, {}};
  HostMachine machine_{model_, "", nullptr, nullptr, &traffic_, nullptr, TestOps::Served, {}, &processes_};
  const std::string socket_ = (std::filesystem::temp_directory_path() /
                               ("quillhost-tables-" + std::to_string(std::random_device()()) + ".sock"))
                                  .string();
  HostServer server_{model_, socket_, "", nullptr, nullptr, &traffic_, nullptr, TestOps::Served, &processes_};
};

TEST_F(ConnectionTablesTest, TheTablesListTheOpenConnectionsWithTheirOwners) {
  Open({{"processId", kSvchost}, {"kind", "listen"}, {"localAddress", "192.168.1.10"}, {"localPort", 53}});
  Open({{"processId", kApp}, {"kind", "accept"}, {"localAddress", "192.168.1.10"}, {"localPort", 8080},
        {"remoteAddress", "198.51.100.7"}, {"remotePort", 51000}, {"firstPacketBytes", 100}});
  const std::uint64_t outbound =
      Open({{"processId", kApp}, {"kind", "connect"}, {"localAddress", "192.168.1.10"}, {"localPort", 50000},
            {"remoteAddress", "203.0.113.5"}, {"remotePort", 443}});
  Open({{"processId", kSvchost}, {"kind", "connect"}, {"protocol", 17}, {"localAddress", "192.168.1.10"},
        {"localPort", 5353}, {"remoteAddress", "224.0.0.251"}, {"remotePort", 5353}});

  struct Expected {
    std::uint32_t state;
    std::uint16_t localPort;
    std::array<std::uint8_t, 4> remote;
    std::uint16_t remotePort;
    std::uint64_t processId;
    OwnerModule module;
  };
  const OwnerModule app{u"a.exe", u"C:\\Apps\\a.exe"};
  const Expected expected[] = {
      {MIB_TCP_STATE_LISTEN, 53, {0, 0, 0, 0}, 0, kSvchost, {u"Dnscache", u"C:\\Windows\\System32\\svchost.exe"}},
      {MIB_TCP_STATE_ESTAB, 8080, {198, 51, 100, 7}, 51000, kApp, app},
      {MIB_TCP_STATE_ESTAB, 50000, {203, 0, 113, 5}, 443, kApp, app},
  };
  const auto rows = ReadTable<TcpRowOwnerModule>(GetTcpTableWithOwnerModules, kAfInet);
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TcpRowOwnerModule& row = rows[i];
    const Expected& want = expected[i];
    EXPECT_EQ(row.state, want.state) << i;
    EXPECT_EQ(BytesOf(row.localAddress), (std::array<std::uint8_t, 4>{192, 168, 1, 10})) << i;
    EXPECT_EQ(BytesOf(row.localPort), Port(want.localPort)) << i;
    EXPECT_EQ(BytesOf(row.remoteAddress), want.remote) << i;
    EXPECT_EQ(BytesOf(row.remotePort), Port(want.remotePort)) << i;
    EXPECT_EQ(row.owningPid, want.processId) << i;
    const OwnerModule module = ModuleOf(row, GetOwnerModuleFromTcpRow);
    EXPECT_EQ(module.name, want.module.name) << i;
    EXPECT_EQ(module.path, want.module.path) << i;
  }
  const auto udp = ReadTable<UdpRowOwnerPid>(GetUdpTableWithOwnerPids, kAfInet);
  ASSERT_EQ(udp.size(), 1u);
  EXPECT_EQ(BytesOf(udp[0].localPort), Port(5353));
  EXPECT_EQ(udp[0].owningPid, kSvchost);
  EXPECT_TRUE(ReadTable<Tcp6RowOwnerModule>(GetTcpTableWithOwnerModules, kAfInet6).empty());

  ASSERT_EQ(traffic_.Close({{"connectionId", outbound}}).value("error", 1u), 0u);
  const auto after = ReadTable<TcpRowOwnerModule>(GetTcpTableWithOwnerModules, kAfInet);
  ASSERT_EQ(after.size(), 2u) << "a closed connection leaves the table";
  EXPECT_EQ(BytesOf(after[1].localPort), Port(8080));
}

TEST_F(ConnectionTablesTest, ABlockedConnectionIsInNoTable) {
  WfpSessionOptions dynamic;
  dynamic.flags = FWPM_SESSION_FLAG_DYNAMIC;
  WfpHandle session = 0;
  ASSERT_EQ(kernel::EngineOpen(kernel::RPC_C_AUTHN_WINNT, &dynamic, &session), STATUS_SUCCESS);
  WfpFilter block;
  block.displayData.name = u"block";
  block.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  block.action = {FWP_ACTION_BLOCK, {}};
  ASSERT_EQ(kernel::FilterAdd(session, &block, nullptr), STATUS_SUCCESS);
  for (const int protocol : {6, 17}) {
    const json reply = traffic_.Connect(json::parse(
        json{{"processId", kApp}, {"kind", "connect"}, {"protocol", protocol}, {"localAddress", "192.168.1.10"},
             {"localPort", 50000}, {"remoteAddress", "203.0.113.5"}, {"remotePort", 443}}
            .dump()));
    EXPECT_EQ(reply.value("outcome", ""), "blocked");
  }
  EXPECT_TRUE(ReadTable<TcpRowOwnerModule>(GetTcpTableWithOwnerModules, kAfInet).empty());
  EXPECT_TRUE(ReadTable<UdpRowOwnerPid>(GetUdpTableWithOwnerPids, kAfInet).empty());
  EXPECT_EQ(kernel::EngineClose(session), STATUS_SUCCESS);
}

TEST_F(ConnectionTablesTest, IPv6RowsCarryTheLinkLocalScope) {
  Open({{"processId", kApp}, {"kind", "connect"}, {"ipVersion", 6}, {"localAddress", "fe80::1"},
        {"localPort", 50001}, {"remoteAddress", "2001:db8::5"}, {"remotePort", 443}, {"interfaceIndex", 7}});
  Open({{"processId", kApp}, {"kind", "connect"}, {"ipVersion", 6}, {"protocol", 17}, {"localAddress", "fe80::1"},
        {"localPort", 5355}, {"remoteAddress", "ff02::1:3"}, {"remotePort", 5355}, {"interfaceIndex", 7}});
  const auto rows = ReadTable<Tcp6RowOwnerModule>(GetTcpTableWithOwnerModules, kAfInet6);
  ASSERT_EQ(rows.size(), 1u);
  const std::uint8_t local[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(rows[0].localAddress, local, 16), 0);
  EXPECT_EQ(rows[0].localScopeId, 7u);
  EXPECT_EQ(rows[0].remoteScopeId, 0u) << "a global address has no scope";
  EXPECT_EQ(BytesOf(rows[0].remotePort), Port(443));
  EXPECT_EQ(rows[0].state, MIB_TCP_STATE_ESTAB);
  EXPECT_EQ(ModuleOf(rows[0], GetOwnerModuleFromTcp6Row).name, u"a.exe");
  const auto udp = ReadTable<Udp6RowOwnerPid>(GetUdpTableWithOwnerPids, kAfInet6);
  ASSERT_EQ(udp.size(), 1u);
  EXPECT_EQ(udp[0].localScopeId, 7u);
  EXPECT_EQ(BytesOf(udp[0].localPort), Port(5355));
  EXPECT_TRUE(ReadTable<TcpRowOwnerModule>(GetTcpTableWithOwnerModules, kAfInet).empty());
}

TEST_F(ConnectionTablesTest, TheCallsKeepTheSizeProtocol) {
  Open({{"processId", kApp}, {"kind", "listen"}, {"localAddress", "0.0.0.0"}, {"localPort", 80}});
  std::uint32_t size = 0;
  ASSERT_EQ(GetTcpTableWithOwnerModules(kAfInet, {}, &size), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, kTableRowsOffset<TcpRowOwnerModule> + sizeof(TcpRowOwnerModule));
  std::vector<std::uint64_t> buffer(64);
  const auto bytes = std::as_writable_bytes(std::span(buffer));
  std::uint32_t small = 0;
  EXPECT_EQ(GetTcpTableWithOwnerModules(kAfInet, bytes.first(size - 1), &small), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, size);
  EXPECT_EQ(buffer[0], 0u) << "nothing is written into a buffer too small";
  ASSERT_EQ(GetTcpTableWithOwnerModules(kAfInet, bytes, &size), ERROR_SUCCESS);
  const auto rows = TableRows<TcpRowOwnerModule>(bytes);
  ASSERT_EQ(rows.size(), 1u);

  std::uint32_t needed = 0;
  ASSERT_EQ(GetOwnerModuleFromTcpRow(rows[0], {}, &needed), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(TcpipOwnerModuleBasicInfo) + sizeof u"a.exe" + sizeof u"C:\\Apps\\a.exe");
  std::vector<std::uint64_t> module(64);
  const auto moduleBytes = std::as_writable_bytes(std::span(module));
  EXPECT_EQ(GetOwnerModuleFromTcpRow(rows[0], moduleBytes.first(needed - 1), &needed), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetOwnerModuleFromTcpRow(rows[0], moduleBytes, &needed), ERROR_SUCCESS);

  struct Refused {
    std::uint16_t family;
    std::span<std::byte> buffer;
    std::uint32_t* size;
    Win32Error error;
  };
  const Refused refused[] = {
      {kAfUnspec, bytes, &size, ERROR_INVALID_PARAMETER},
      {kAfInet, bytes, nullptr, ERROR_INVALID_PARAMETER},
      {kAfInet, bytes.subspan(4), &size, ERROR_NOACCESS},
  };
  for (const Refused& call : refused) {
    EXPECT_EQ(GetTcpTableWithOwnerModules(call.family, call.buffer, call.size), call.error) << call.family;
  }
  TcpRowOwnerModule unknown = rows[0];
  unknown.owningModuleInfo[0] = 0;
  EXPECT_EQ(GetOwnerModuleFromTcpRow(unknown, moduleBytes, &needed), ERROR_NOT_FOUND);
}

TEST_F(ConnectionTablesTest, AMachineThatCannotBeAskedFailsTheCall) {
  server_.Stop();
  std::uint32_t size = 0;
  EXPECT_EQ(GetTcpTableWithOwnerModules(kAfInet, {}, &size), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(GetUdpTableWithOwnerPids(kAfInet6, {}, &size), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

TEST_F(ConnectionTablesTest, MistypedRequestsAreRefused) {
  for (const char* op : {"tcpTable", "udpTable"}) {
    for (const json& family : {json(), json(5), json("4"), json(-4), json(4.0)}) {
      json request{{"op", op}, {"id", 1}};
      if (!family.is_null()) request["family"] = family;
      EXPECT_EQ(Ask(request).value("error", 0u), ERROR_INVALID_PARAMETER) << request.dump();
    }
    EXPECT_EQ(Ask({{"op", op}, {"id", 1}, {"family", 6}}).value("error", 1u), ERROR_SUCCESS);
  }
}

// What quillhost answers is checked as any peer's bytes: one bad row
// refuses the whole table.
TEST(ConnectionTableReader, RefusesAnswersOutsideTheirBounds) {
  // Unsigned numbers, as the wire's parser gives them.
  const json good{{"state", 5u},          {"localAddress", "10.0.0.1"}, {"localScopeId", 0u},
                  {"localPort", 80u},     {"remoteAddress", "10.0.0.2"}, {"remoteScopeId", 0u},
                  {"remotePort", 50000u}, {"processId", 4100u},         {"moduleName", "a.exe"},
                  {"modulePath", "C:\\a.exe"}};
  ASSERT_TRUE(TcpConnectionsFromJson(json::array({good}), kAfInet));
  const auto with = [&](const char* key, json value) {
    json row = good;
    row[key] = std::move(value);
    return json::array({row});
  };
  const auto without = [&](const char* key) {
    json row = good;
    row.erase(key);
    return json::array({row});
  };
  const json cases[] = {
      json::object(),
      json::array({"row"}),
      with("color", "red"),
      with("state", 0u),
      with("state", 13u),
      with("state", -5),
      with("localAddress", "fe80::1"),
      with("remoteAddress", "10.0.0"),
      with("localPort", 65536u),
      with("remotePort", "80"),
      with("localScopeId", 3u),
      with("processId", 1ull << 32),
      without("moduleName"),
      with("modulePath", 7u),
      with("moduleName", std::string(kMaxOwnerModuleTextLength + 1, 'a')),
      with("moduleName", "\xC3\x28"),
      without("processId"),
      json::array({good, "row"}),
  };
  for (const json& answer : cases) {
    EXPECT_FALSE(TcpConnectionsFromJson(answer, kAfInet))
        << answer.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 200);
  }
  EXPECT_FALSE(TcpConnectionsFromJson(json::array({good}), kAfInet6)) << "an IPv4 row in an IPv6 table";
  EXPECT_FALSE(TcpConnectionsFromJson(json(std::vector<json>(kMaxConnectionRows + 1, good)), kAfInet));

  const json udp{{"localAddress", "fe80::1"}, {"localScopeId", 7u}, {"localPort", 5355u}, {"processId", 4100u}};
  ASSERT_TRUE(UdpEndpointsFromJson(json::array({udp}), kAfInet6));
  json extra = udp;
  extra["state"] = 5u;
  EXPECT_FALSE(UdpEndpointsFromJson(json::array({extra}), kAfInet6));
  EXPECT_FALSE(UdpEndpointsFromJson(json::array({udp}), kAfInet));
}

}  // namespace
}  // namespace quill::host
