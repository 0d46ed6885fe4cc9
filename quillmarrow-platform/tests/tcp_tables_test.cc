// The table calls over an installed table: each family's rows, a row
// without a known module, injected failures and a machine without tables.
#include "platform/tcp_tables.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace quill::platform {
namespace {

MachineTcpConnection Tcp(std::uint16_t family, std::uint16_t localPort, std::optional<OwnerModule> module) {
  MachineTcpConnection connection;
  connection.family = family;
  connection.state = MIB_TCP_STATE_TIME_WAIT;
  connection.localAddress = {127, 0, 0, 1};
  connection.localPort = localPort;
  connection.processId = 4;
  connection.module = std::move(module);
  return connection;
}

struct Table {
  Win32Error error;
  std::vector<std::uint64_t> buffer;
  std::uint32_t size = 0;
  std::span<const std::byte> Bytes() const { return std::as_bytes(std::span(buffer)).first(size); }
};

template <typename Get>
Table Read(Get get, std::uint16_t family) {
  Table table{ERROR_SUCCESS, std::vector<std::uint64_t>(256)};
  table.error = get(family, std::as_writable_bytes(std::span(table.buffer)), &table.size);
  return table;
}

TEST(ConnectionTables, AnInstalledTableAnswersEachFamilyWithItsRows) {
  ScopedConnectionTables installed({Tcp(kAfInet, 80, OwnerModule{u"System", u"System"}), Tcp(kAfInet6, 443, {}),
                                    Tcp(kAfInet, 445, {})},
                                   {{kAfInet6, {}, 3, 5353, 900}});
  const Table v4 = Read(GetTcpTableWithOwnerModules, kAfInet);
  ASSERT_EQ(v4.error, ERROR_SUCCESS);
  const auto rows = TableRows<TcpRowOwnerModule>(v4.Bytes());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, MIB_TCP_STATE_TIME_WAIT);
  EXPECT_EQ(rows[1].localPort, 0xBD01u) << "445 in network order";

  std::vector<std::uint64_t> module(32);
  const auto moduleBytes = std::as_writable_bytes(std::span(module));
  std::uint32_t size = 0;
  ASSERT_EQ(GetOwnerModuleFromTcpRow(rows[0], moduleBytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const TcpipOwnerModuleBasicInfo*>(module.data())->modulePath), u"System");
  EXPECT_EQ(GetOwnerModuleFromTcpRow(rows[1], moduleBytes, &size), ERROR_NOT_FOUND) << "a row without a module";

  EXPECT_EQ(TableRows<Tcp6RowOwnerModule>(Read(GetTcpTableWithOwnerModules, kAfInet6).Bytes()).size(), 1u);
  const Table udpTable = Read(GetUdpTableWithOwnerPids, kAfInet6);
  const auto udp = TableRows<Udp6RowOwnerPid>(udpTable.Bytes());
  ASSERT_EQ(udp.size(), 1u);
  EXPECT_EQ(udp[0].localScopeId, 3u);
  EXPECT_EQ(udp[0].owningPid, 900u);
  EXPECT_TRUE(TableRows<UdpRowOwnerPid>(Read(GetUdpTableWithOwnerPids, kAfInet).Bytes()).empty());
}

TEST(ConnectionTables, AnInjectedFailureFailsTheNextCallsOnly) {
  ScopedConnectionTables installed({Tcp(kAfInet, 80, {})}, {});
  installed.FailNext(ERROR_NOT_ENOUGH_MEMORY, 2);
  EXPECT_EQ(Read(GetTcpTableWithOwnerModules, kAfInet).error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Read(GetUdpTableWithOwnerPids, kAfInet).error, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(Read(GetTcpTableWithOwnerModules, kAfInet).error, ERROR_SUCCESS);
}

TEST(ConnectionTables, AMachineWithoutTablesHasNoRows) {
  unsetenv("QUILL_HOST_SOCKET");
  const Table table = Read(GetTcpTableWithOwnerModules, kAfInet6);
  EXPECT_EQ(table.error, ERROR_SUCCESS);
  EXPECT_EQ(table.size, kTableRowsOffset<Tcp6RowOwnerModule>);
  EXPECT_TRUE(TableRows<Tcp6RowOwnerModule>(table.Bytes()).empty());
}

}  // namespace
}  // namespace quill::platform
