#include "platform/ip_route_table_host.h"

#include <arpa/inet.h>

#include <initializer_list>
#include <string_view>

#include "platform/host_protocol.h"
#include "platform/host_query.h"
#include "platform/ip_adapters.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

bool OnlyKeys(const json& row, std::initializer_list<std::string_view> keys) {
  if (!row.is_object()) return false;
  for (const auto& [key, value] : row.items()) {
    bool known = false;
    for (std::string_view k : keys) known = known || key == k;
    if (!known) return false;
  }
  return true;
}

std::optional<std::uint64_t> Number(const json& row, const char* key, std::uint64_t max) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > max) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<std::uint16_t> Family(const json& row) {
  const auto version = Number(row, "family", 6);
  if (version == 4) return kAfInet;
  if (version == 6) return kAfInet6;
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 16>> Address(const json& row, const char* key, std::uint16_t family) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(family == kAfInet ? AF_INET : AF_INET6, it->get_ref<const std::string&>().c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  return bytes;
}

// "aa:bb:..." of 0 to 32 bytes.
std::optional<std::vector<std::uint8_t>> Mac(const json& row) {
  const auto it = row.find("mac");
  if (it == row.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  std::vector<std::uint8_t> bytes;
  if (text.empty()) return bytes;
  if (text.size() % 3 != 2 || text.size() > 3 * 32 - 1) return std::nullopt;
  for (std::size_t at = 0; at < text.size(); at += 3) {
    if (at > 0 && text[at - 1] != ':') return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 2; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

// An optional true/false field; absent is false.
std::optional<bool> Flag(const json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end()) return false;
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::uint64_t LuidOf(std::uint32_t index) {
  std::uint64_t luid = 0;
  return ConvertInterfaceIndexToLuid(index, &luid) == ERROR_SUCCESS ? luid : 0;
}

std::optional<IpForwardRow> RouteFromJson(const json& row) {
  if (!OnlyKeys(row, {"interfaceIndex", "family", "destination", "prefixLength", "nextHop", "metric",
                      "validLifetime"})) {
    return std::nullopt;
  }
  const auto index = Number(row, "interfaceIndex", UINT32_MAX);
  const auto family = Family(row);
  if (!index || !family) return std::nullopt;
  const auto destination = Address(row, "destination", *family);
  const auto nextHop = Address(row, "nextHop", *family);
  const auto prefix = Number(row, "prefixLength", *family == kAfInet ? 32 : 128);
  const auto metric = Number(row, "metric", UINT32_MAX);
  const auto lifetime = row.contains("validLifetime") ? Number(row, "validLifetime", UINT32_MAX)
                                                      : std::optional<std::uint64_t>(0xFFFFFFFF);
  if (!destination || !nextHop || !prefix || !metric || !lifetime) return std::nullopt;
  IpForwardRow route;
  route.interfaceIndex = static_cast<std::uint32_t>(*index);
  route.interfaceLuid = LuidOf(route.interfaceIndex);
  route.family = *family;
  route.destination = *destination;
  route.prefixLength = static_cast<std::uint8_t>(*prefix);
  route.nextHop = *nextHop;
  route.metric = static_cast<std::uint32_t>(*metric);
  route.validLifetime = static_cast<std::uint32_t>(*lifetime);
  return route;
}

std::optional<IpNeighborRow> NeighborFromJson(const json& row) {
  if (!OnlyKeys(row, {"interfaceIndex", "family", "address", "mac", "state", "isRouter"})) return std::nullopt;
  const auto index = Number(row, "interfaceIndex", UINT32_MAX);
  const auto family = Family(row);
  if (!index || !family) return std::nullopt;
  const auto address = Address(row, "address", *family);
  const auto mac = Mac(row);
  const auto state = Number(row, "state", static_cast<std::uint64_t>(NeighborState::Permanent));
  const auto isRouter = Flag(row, "isRouter");
  if (!address || !mac || !state || !isRouter) return std::nullopt;
  IpNeighborRow neighbor;
  neighbor.interfaceIndex = static_cast<std::uint32_t>(*index);
  neighbor.interfaceLuid = LuidOf(neighbor.interfaceIndex);
  neighbor.family = *family;
  neighbor.address = *address;
  neighbor.physicalAddress = *mac;
  neighbor.state = static_cast<NeighborState>(*state);
  neighbor.isRouter = *isRouter;
  return neighbor;
}

template <typename Row>
std::optional<std::vector<Row>> RowsFromJson(const json& rows, std::optional<Row> (*read)(const json&)) {
  if (!rows.is_array() || rows.size() > kMaxHostRoutingRows) return std::nullopt;
  std::vector<Row> out;
  for (const json& row : rows) {
    auto parsed = read(row);
    if (!parsed) return std::nullopt;
    out.push_back(std::move(*parsed));
  }
  return out;
}

template <typename Row>
Win32Error Ask(const std::string& socketPath, const char* op, std::optional<std::vector<Row>> (*read)(const json&),
               std::vector<Row>* rows) {
  json reply;
  const Win32Error answered = hp::AskHostOnce(socketPath, {{"op", op}}, &reply);
  if (answered != ERROR_SUCCESS) return answered;
  const auto list = reply.find("rows");
  auto parsed = list != reply.end() ? read(*list) : std::nullopt;
  if (!parsed) return ERROR_INVALID_DATA;
  *rows = std::move(*parsed);
  return ERROR_SUCCESS;
}

}  // namespace

std::optional<std::vector<IpForwardRow>> RoutesFromJson(const json& rows) { return RowsFromJson(rows, RouteFromJson); }

std::optional<std::vector<IpNeighborRow>> NeighborsFromJson(const json& rows) {
  return RowsFromJson(rows, NeighborFromJson);
}

Win32Error AskMachineRoutes(const std::string& socketPath, std::vector<IpForwardRow>* rows) {
  return Ask(socketPath, "routeTable", RoutesFromJson, rows);
}

Win32Error AskMachineNeighbors(const std::string& socketPath, std::vector<IpNeighborRow>* rows) {
  return Ask(socketPath, "neighborTable", NeighborsFromJson, rows);
}

}  // namespace quill::platform
