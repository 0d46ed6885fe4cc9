#include "platform/tcp_tables_host.h"

#include <arpa/inet.h>

#include <initializer_list>
#include <string_view>

#include "platform/host_protocol.h"
#include "platform/host_query.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

bool HasOnlyKeys(const json& row, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : row.items()) {
    bool known = false;
    for (const std::string_view k : keys) known = known || key == k;
    if (!known) return false;
  }
  return true;
}

std::optional<std::uint32_t> Unsigned(const json& row, const char* key, std::uint64_t max) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > max) return std::nullopt;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::optional<std::array<std::uint8_t, 16>> Address(const json& row, const char* key, std::uint16_t family) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  const int hostFamily = family == kAfInet ? AF_INET : AF_INET6;
  if (inet_pton(hostFamily, it->get_ref<const std::string&>().c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

// A scope id: any 32-bit number in an IPv6 row, 0 in an IPv4 one.
std::optional<std::uint32_t> ScopeId(const json& row, const char* key, std::uint16_t family) {
  return Unsigned(row, key, family == kAfInet ? 0 : UINT32_MAX);
}

std::optional<std::u16string> ModuleText(const json& value) {
  if (!value.is_string()) return std::nullopt;
  auto text = Utf8ToUtf16Strict(value.get_ref<const std::string&>());
  if (!text || text->size() > kMaxOwnerModuleTextLength) return std::nullopt;
  return text;
}

// Both texts or neither; false for one alone or a text the bounds refuse.
bool ReadModule(const json& row, std::optional<OwnerModule>* module) {
  const auto name = row.find("moduleName");
  const auto path = row.find("modulePath");
  if (name == row.end() && path == row.end()) return true;
  if (name == row.end() || path == row.end()) return false;
  auto nameText = ModuleText(*name);
  auto pathText = ModuleText(*path);
  if (!nameText || !pathText) return false;
  *module = OwnerModule{std::move(*nameText), std::move(*pathText)};
  return true;
}

std::optional<MachineTcpConnection> TcpRowFromJson(const json& row, std::uint16_t family) {
  if (!row.is_object() || !HasOnlyKeys(row, {"state", "localAddress", "localScopeId", "localPort", "remoteAddress",
                                             "remoteScopeId", "remotePort", "processId", "moduleName",
                                             "modulePath"})) {
    return std::nullopt;
  }
  const auto state = Unsigned(row, "state", MIB_TCP_STATE_DELETE_TCB);
  const auto local = Address(row, "localAddress", family);
  const auto localScope = ScopeId(row, "localScopeId", family);
  const auto localPort = Unsigned(row, "localPort", 0xFFFF);
  const auto remote = Address(row, "remoteAddress", family);
  const auto remoteScope = ScopeId(row, "remoteScopeId", family);
  const auto remotePort = Unsigned(row, "remotePort", 0xFFFF);
  const auto processId = Unsigned(row, "processId", UINT32_MAX);
  if (!state || *state < MIB_TCP_STATE_CLOSED || !local || !localScope || !localPort || !remote || !remoteScope ||
      !remotePort || !processId) {
    return std::nullopt;
  }
  MachineTcpConnection connection{family,
                                  *state,
                                  *local,
                                  *localScope,
                                  static_cast<std::uint16_t>(*localPort),
                                  *remote,
                                  *remoteScope,
                                  static_cast<std::uint16_t>(*remotePort),
                                  *processId,
                                  std::nullopt};
  if (!ReadModule(row, &connection.module)) return std::nullopt;
  return connection;
}

std::optional<MachineUdpEndpoint> UdpRowFromJson(const json& row, std::uint16_t family) {
  if (!row.is_object() || !HasOnlyKeys(row, {"localAddress", "localScopeId", "localPort", "processId"})) {
    return std::nullopt;
  }
  const auto local = Address(row, "localAddress", family);
  const auto localScope = ScopeId(row, "localScopeId", family);
  const auto localPort = Unsigned(row, "localPort", 0xFFFF);
  const auto processId = Unsigned(row, "processId", UINT32_MAX);
  if (!local || !localScope || !localPort || !processId) return std::nullopt;
  return MachineUdpEndpoint{family, *local, *localScope, static_cast<std::uint16_t>(*localPort), *processId};
}

template <typename Row, typename ReadRow>
std::optional<std::vector<Row>> RowsFromJson(const json& value, std::uint16_t family, ReadRow readRow) {
  if ((family != kAfInet && family != kAfInet6) || !value.is_array() || value.size() > kMaxConnectionRows) {
    return std::nullopt;
  }
  std::vector<Row> rows;
  rows.reserve(value.size());
  for (const json& entry : value) {
    auto row = readRow(entry, family);
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  return rows;
}

// Sends `op` for `family` and hands the answer's "rows" to `read`.
template <typename Row, typename Read>
Win32Error AskTable(const std::string& socketPath, const char* op, std::uint16_t family, Read read,
                    std::vector<Row>* rows) {
  const int ipVersion = family == kAfInet ? 4 : 6;
  json reply;
  const Win32Error answered = hp::AskHostOnce(socketPath, {{"op", op}, {"family", ipVersion}}, &reply);
  // A reply too large for a frame; 122 here would promise the caller a size.
  if (answered == ERROR_INSUFFICIENT_BUFFER) return ERROR_NOT_ENOUGH_MEMORY;
  if (answered != ERROR_SUCCESS) return answered;
  const auto list = reply.find("rows");
  auto readRows = list != reply.end() ? read(*list, family) : std::nullopt;
  if (!readRows) return ERROR_INVALID_DATA;
  *rows = std::move(*readRows);
  return ERROR_SUCCESS;
}

}  // namespace

std::optional<std::vector<MachineTcpConnection>> TcpConnectionsFromJson(const json& value, std::uint16_t family) {
  return RowsFromJson<MachineTcpConnection>(value, family, TcpRowFromJson);
}

std::optional<std::vector<MachineUdpEndpoint>> UdpEndpointsFromJson(const json& value, std::uint16_t family) {
  return RowsFromJson<MachineUdpEndpoint>(value, family, UdpRowFromJson);
}

Win32Error AskMachineTcpTable(const std::string& socketPath, std::uint16_t family,
                              std::vector<MachineTcpConnection>* rows) {
  return AskTable(socketPath, "tcpTable", family, TcpConnectionsFromJson, rows);
}

Win32Error AskMachineUdpTable(const std::string& socketPath, std::uint16_t family,
                              std::vector<MachineUdpEndpoint>* rows) {
  return AskTable(socketPath, "udpTable", family, UdpEndpointsFromJson, rows);
}

}  // namespace quill::platform
