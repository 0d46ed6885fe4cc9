// The machine's TCP and UDP endpoint tables with their owners
// (GetExtendedTcpTable with TCP_TABLE_OWNER_MODULE_ALL, GetExtendedUdpTable
// with UDP_TABLE_OWNER_PID) and the owner module of a TCP row
// (GetOwnerModuleFromTcpEntry, GetOwnerModuleFromTcp6Entry, basic class).
//
// Simulated. Where the tables come from:
//   - a ScopedConnectionTables installed in this process (unit tests);
//   - otherwise, in a process of the simulated machine (QUILL_HOST_SOCKET
//     set): quillhost's tables, asked afresh on every call with one
//     `tcpTable` or `udpTable` request (host_protocol.md, "Connection
//     tables");
//   - otherwise none: the tables are empty.
//
// The calls keep the platform's buffer protocol and layout: the caller
// passes a buffer, the call lays the table out in it as the platform does
// (a 32-bit row count, then the rows at the row type's alignment) and sets
// *size to the bytes the table needs; a buffer smaller than that (also an
// empty one: the size query) gets ERROR_INSUFFICIENT_BUFFER and nothing
// written. Addresses and ports in the rows are in network order (a port in
// the low 16 bits of its field). The tables are read again on each call, so
// the size a call needs may differ from the size the previous one named.
//
// A row's owningModuleInfo is opaque: it names the owner module recorded by
// the call that laid the row out in this process. The module of a row laid
// out long ago (after the modules of tens of thousands of others) may be
// forgotten; its query then answers ERROR_NOT_FOUND.
//
// All calls may come from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ip_adapters.h"
#include "platform/status.h"

namespace quill::platform {

// MIB_TCP_STATE.
inline constexpr std::uint32_t MIB_TCP_STATE_CLOSED = 1;
inline constexpr std::uint32_t MIB_TCP_STATE_LISTEN = 2;
inline constexpr std::uint32_t MIB_TCP_STATE_SYN_SENT = 3;
inline constexpr std::uint32_t MIB_TCP_STATE_SYN_RCVD = 4;
inline constexpr std::uint32_t MIB_TCP_STATE_ESTAB = 5;
inline constexpr std::uint32_t MIB_TCP_STATE_FIN_WAIT1 = 6;
inline constexpr std::uint32_t MIB_TCP_STATE_FIN_WAIT2 = 7;
inline constexpr std::uint32_t MIB_TCP_STATE_CLOSE_WAIT = 8;
inline constexpr std::uint32_t MIB_TCP_STATE_CLOSING = 9;
inline constexpr std::uint32_t MIB_TCP_STATE_LAST_ACK = 10;
inline constexpr std::uint32_t MIB_TCP_STATE_TIME_WAIT = 11;
inline constexpr std::uint32_t MIB_TCP_STATE_DELETE_TCB = 12;

inline constexpr std::size_t TCPIP_OWNING_MODULE_SIZE = 16;

// MIB_TCPROW_OWNER_MODULE.
struct TcpRowOwnerModule {
  std::uint32_t state;
  std::uint32_t localAddress;
  std::uint32_t localPort;
  std::uint32_t remoteAddress;
  std::uint32_t remotePort;
  std::uint32_t owningPid;
  std::int64_t createTimestamp;  // not simulated: 0
  std::uint64_t owningModuleInfo[TCPIP_OWNING_MODULE_SIZE];
};

// MIB_TCP6ROW_OWNER_MODULE.
struct Tcp6RowOwnerModule {
  std::uint8_t localAddress[16];
  std::uint32_t localScopeId;
  std::uint32_t localPort;
  std::uint8_t remoteAddress[16];
  std::uint32_t remoteScopeId;
  std::uint32_t remotePort;
  std::uint32_t state;
  std::uint32_t owningPid;
  std::int64_t createTimestamp;  // not simulated: 0
  std::uint64_t owningModuleInfo[TCPIP_OWNING_MODULE_SIZE];
};

// MIB_UDPROW_OWNER_PID.
struct UdpRowOwnerPid {
  std::uint32_t localAddress;
  std::uint32_t localPort;
  std::uint32_t owningPid;
};

// MIB_UDP6ROW_OWNER_PID.
struct Udp6RowOwnerPid {
  std::uint8_t localAddress[16];
  std::uint32_t localScopeId;
  std::uint32_t localPort;
  std::uint32_t owningPid;
};

static_assert(sizeof(TcpRowOwnerModule) == 160 && sizeof(Tcp6RowOwnerModule) == 192);
static_assert(sizeof(UdpRowOwnerPid) == 12 && sizeof(Udp6RowOwnerPid) == 28);

// Where a table's rows start: after the 32-bit count, at the rows' alignment.
template <typename Row>
inline constexpr std::size_t kTableRowsOffset = alignof(Row) > 4 ? alignof(Row) : 4;

// The rows of a table the calls below laid out in `table`; empty when the
// count does not fit the bytes or the bytes are not aligned for the rows.
template <typename Row>
std::span<const Row> TableRows(std::span<const std::byte> table) {
  if (table.size() < kTableRowsOffset<Row> || reinterpret_cast<std::uintptr_t>(table.data()) % alignof(Row) != 0) {
    return {};
  }
  const std::uint32_t count = *reinterpret_cast<const std::uint32_t*>(table.data());
  if (count > (table.size() - kTableRowsOffset<Row>) / sizeof(Row)) return {};
  return {reinterpret_cast<const Row*>(table.data() + kTableRowsOffset<Row>), count};
}

// TCPIP_OWNER_MODULE_BASIC_INFO: the texts follow it in the same buffer.
struct TcpipOwnerModuleBasicInfo {
  char16_t* moduleName;
  char16_t* modulePath;
};

// The owner module of a row as the machine names it: the process's image
// file name and path, or for a service hosted in a shared process the
// service's name and the process's image path.
struct OwnerModule {
  std::u16string name;
  std::u16string path;
};

// One TCP endpoint of the machine.
struct MachineTcpConnection {
  std::uint16_t family = kAfInet;                // kAfInet or kAfInet6
  std::uint32_t state = MIB_TCP_STATE_ESTAB;     // MIB_TCP_STATE_*
  std::array<std::uint8_t, 16> localAddress{};   // network order; IPv4 in the first four
  std::uint32_t localScopeId = 0;                // IPv6 only
  std::uint16_t localPort = 0;                   // host order
  std::array<std::uint8_t, 16> remoteAddress{};  // zero for a listening socket
  std::uint32_t remoteScopeId = 0;               // IPv6 only
  std::uint16_t remotePort = 0;
  std::uint32_t processId = 0;
  std::optional<OwnerModule> module;  // nothing: the module query answers ERROR_NOT_FOUND
};

// One UDP endpoint of the machine.
struct MachineUdpEndpoint {
  std::uint16_t family = kAfInet;
  std::array<std::uint8_t, 16> localAddress{};
  std::uint32_t localScopeId = 0;  // IPv6 only
  std::uint16_t localPort = 0;     // host order
  std::uint32_t processId = 0;
};

// GetExtendedTcpTable(buffer, &size, FALSE, family, TCP_TABLE_OWNER_MODULE_ALL):
// the rows of `family` (kAfInet: TcpRowOwnerModule, kAfInet6:
// Tcp6RowOwnerModule) in the machine's order. ERROR_INVALID_PARAMETER for
// another family or a null `size`, ERROR_NOACCESS for a buffer not aligned
// for the rows, ERROR_INSUFFICIENT_BUFFER as above. Reading the machine's
// tables may fail: the connect error (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
// when nothing listens), ERROR_TIMEOUT when quillhost stays silent for 5 s,
// ERROR_INVALID_DATA for an answer that breaks the protocol or its bounds,
// ERROR_NOT_ENOUGH_MEMORY for a table quillhost could not send in one frame,
// another error quillhost answered, or an installed fault.
Win32Error GetTcpTableWithOwnerModules(std::uint16_t family, std::span<std::byte> buffer, std::uint32_t* size);

// GetExtendedUdpTable(buffer, &size, FALSE, family, UDP_TABLE_OWNER_PID):
// UdpRowOwnerPid or Udp6RowOwnerPid rows; errors as above.
Win32Error GetUdpTableWithOwnerPids(std::uint16_t family, std::span<std::byte> buffer, std::uint32_t* size);

// GetOwnerModuleFromTcpEntry / GetOwnerModuleFromTcp6Entry with
// TCPIP_OWNER_MODULE_INFO_BASIC into `buffer`, which must be aligned for
// pointers (else ERROR_NOACCESS): the record at its start, pointing at the
// two terminated texts after it. *size is the bytes the record and texts
// need, on success and with ERROR_INSUFFICIENT_BUFFER for a smaller buffer.
// ERROR_NOT_FOUND for a row whose module is unknown or forgotten,
// ERROR_INVALID_PARAMETER for a null `size`.
Win32Error GetOwnerModuleFromTcpRow(const TcpRowOwnerModule& row, std::span<std::byte> buffer, std::uint32_t* size);
Win32Error GetOwnerModuleFromTcp6Row(const Tcp6RowOwnerModule& row, std::span<std::byte> buffer,
                                     std::uint32_t* size);

// Installs the machine's tables for the lifetime of the object and restores
// the previous ones after. For tests.
class ScopedConnectionTables {
 public:
  ScopedConnectionTables(std::vector<MachineTcpConnection> tcp, std::vector<MachineUdpEndpoint> udp);
  ~ScopedConnectionTables();
  ScopedConnectionTables(const ScopedConnectionTables&) = delete;
  ScopedConnectionTables& operator=(const ScopedConnectionTables&) = delete;

  // The next `count` table calls (TCP or UDP) fail with `error` before
  // reading the tables.
  void FailNext(Win32Error error, std::uint32_t count = 1);

  // The tables and the faults; opaque.
  struct State;

 private:
  std::unique_ptr<State> state_;
  State* previous_;
};

}  // namespace quill::platform
