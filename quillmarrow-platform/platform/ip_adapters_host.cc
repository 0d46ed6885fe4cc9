#include "platform/ip_adapters_host.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host_protocol.h"
#include "platform/host_query.h"
#include "platform/network_change.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

json AddressToJson(const AdapterAddress& address, bool withPrefix, bool withPort = false) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.family == kAfInet ? AF_INET : AF_INET6, address.bytes.data(), text, sizeof text);
  json out{{"address", text}};
  if (withPrefix) out["prefixLength"] = address.onLinkPrefixLength;
  if (withPort && address.port != 0) out["port"] = address.port;
  return out;
}

json AddressesToJson(const std::vector<AdapterAddress>& list, bool withPrefix, bool withPort = false) {
  json out = json::array();
  for (const AdapterAddress& address : list) out.push_back(AddressToJson(address, withPrefix, withPort));
  return out;
}

std::optional<AdapterAddress> AddressFromJson(const json& value, bool withPrefix, bool withPort) {
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, field] : value.items()) {
    if (key != "address" && !(withPrefix && key == "prefixLength") && !(withPort && key == "port")) {
      return std::nullopt;
    }
  }
  const auto text = value.find("address");
  if (text == value.end() || !text->is_string()) return std::nullopt;
  AdapterAddress address;
  const std::string written = text->get<std::string>();
  if (::inet_pton(AF_INET, written.c_str(), address.bytes.data()) == 1) {
    address.family = kAfInet;
  } else if (::inet_pton(AF_INET6, written.c_str(), address.bytes.data()) == 1) {
    address.family = kAfInet6;
  } else {
    return std::nullopt;
  }
  if (const auto prefix = value.find("prefixLength"); prefix != value.end()) {
    const unsigned maxLength = address.family == kAfInet ? 32 : 128;
    if (!prefix->is_number_unsigned() || prefix->get<std::uint64_t>() > maxLength) return std::nullopt;
    address.onLinkPrefixLength = static_cast<std::uint8_t>(prefix->get<std::uint64_t>());
  }
  if (const auto port = value.find("port"); port != value.end()) {
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) return std::nullopt;
    address.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  return address;
}

bool AddressesFromJson(const json& value, bool withPrefix, std::vector<AdapterAddress>* list,
                       bool withPort = false) {
  if (!value.is_array()) return false;
  for (const json& entry : value) {
    const auto address = AddressFromJson(entry, withPrefix, withPort);
    if (!address) return false;
    list->push_back(*address);
  }
  return true;
}

std::optional<std::uint32_t> Uint32Field(const json& value) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::optional<AdapterAddresses> AdapterFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  AdapterAddresses adapter;
  bool named = false;
  for (const auto& [key, field] : value.items()) {
    bool good = true;
    if (key == "ifIndex" || key == "ifType" || key == "operStatus") {
      const auto number = Uint32Field(field);
      good = number.has_value();
      if (good && key == "ifIndex") adapter.ifIndex = *number;
      if (good && key == "ifType") adapter.ifType = *number;
      if (good && key == "operStatus") {
        good = *number >= 1 && *number <= 7;
        adapter.operStatus = static_cast<IfOperStatus>(*number);
      }
    } else if (key == "luid") {
      good = field.is_number_unsigned();
      if (good) adapter.luid = field.get<std::uint64_t>();
    } else if (key == "name") {
      good = field.is_string();
      if (good) adapter.adapterName = field.get<std::string>();
      named = good;
    } else if (key == "friendlyName") {
      const auto text = field.is_string() ? Utf8ToUtf16Strict(field.get<std::string>()) : std::nullopt;
      good = text.has_value();
      if (good) adapter.friendlyName = *text;
    } else if (key == "unicast") {
      good = AddressesFromJson(field, true, &adapter.unicast);
    } else if (key == "anycast") {
      good = AddressesFromJson(field, false, &adapter.anycast);
    } else if (key == "multicast") {
      good = AddressesFromJson(field, false, &adapter.multicast);
    } else if (key == "dnsServers") {
      good = AddressesFromJson(field, false, &adapter.dnsServers, true);
    } else if (key == "gateways") {
      good = AddressesFromJson(field, false, &adapter.gateways);
    } else {
      good = false;
    }
    if (!good) return std::nullopt;
  }
  if (!named || !value.contains("ifIndex")) return std::nullopt;
  return adapter;
}

// The watch's connection and the machine's table it keeps installed; lives
// until the process ends.
struct HostAdapterWatch {
  int socket = -1;
  hp::FrameReader reader;
  std::unique_ptr<ScopedAdapterTable> table;
};

std::mutex watch_mutex;
HostAdapterWatch* host_watch = nullptr;  // watch_mutex; set once

// Sends watchAdapters and returns the table to start with. A change sent
// before the reply is newer than the reply's table.
std::optional<std::vector<AdapterAddresses>> Subscribe(HostAdapterWatch& watch) {
  if (!hp::WriteFrame(watch.socket, {{"op", "watchAdapters"}, {"id", 1}})) return std::nullopt;
  std::optional<std::vector<AdapterAddresses>> newer;
  json message;
  while (hp::ReadFrame(watch.socket, watch.reader, message)) {
    if (auto changed = ReadAdaptersChanged(message)) {
      newer = std::move(changed);
      continue;
    }
    if (hp::ReadUint32(message, "id") != 1u || hp::ReadUint32(message, "error") != 0u) return std::nullopt;
    if (newer) return newer;
    const auto adapters = message.find("adapters");
    return adapters != message.end() ? AdaptersFromJson(*adapters) : std::nullopt;
  }
  return std::nullopt;
}

// The machine's route table changed; its rows are read again on demand.
bool IsRoutesChanged(const json& message) {
  const auto op = message.find("op");
  return op != message.end() && *op == "routesChanged";
}

void Follow(HostAdapterWatch* watch) {
  json message;
  while (hp::ReadFrame(watch->socket, watch->reader, message)) {
    if (auto changed = ReadAdaptersChanged(message)) {
      watch->table->Replace(std::move(*changed));
    } else if (IsRoutesChanged(message)) {
      RaiseNetworkChange(NetworkChangeKind::Route);
    }
  }
}

}  // namespace

json AdaptersToJson(const std::vector<AdapterAddresses>& adapters) {
  json out = json::array();
  for (const AdapterAddresses& adapter : adapters) {
    out.push_back({{"ifIndex", adapter.ifIndex},
                   {"luid", adapter.luid},
                   {"name", adapter.adapterName},
                   {"friendlyName", Utf16ToUtf8(adapter.friendlyName)},
                   {"ifType", adapter.ifType},
                   {"operStatus", static_cast<std::uint32_t>(adapter.operStatus)},
                   {"unicast", AddressesToJson(adapter.unicast, true)},
                   {"anycast", AddressesToJson(adapter.anycast, false)},
                   {"multicast", AddressesToJson(adapter.multicast, false)},
                   {"dnsServers", AddressesToJson(adapter.dnsServers, false, true)},
                   {"gateways", AddressesToJson(adapter.gateways, false)}});
  }
  return out;
}

std::optional<std::vector<AdapterAddresses>> AdaptersFromJson(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<AdapterAddresses> adapters;
  for (const json& entry : value) {
    auto adapter = AdapterFromJson(entry);
    if (!adapter) return std::nullopt;
    adapters.push_back(std::move(*adapter));
  }
  return adapters;
}

std::optional<std::vector<AdapterAddresses>> ReadAdaptersChanged(const json& message) {
  const auto op = message.find("op");
  if (op == message.end() || *op != "adaptersChanged") return std::nullopt;
  const auto adapters = message.find("adapters");
  return adapters != message.end() ? AdaptersFromJson(*adapters) : std::nullopt;
}

void EnsureHostAdapterWatch() {
  const std::string path = hp::HostSocketPathFromEnvironment();
  if (path.empty()) return;
  std::lock_guard lock(watch_mutex);
  if (host_watch != nullptr || AdapterTableInstalled()) return;
  Win32Error error = ERROR_SUCCESS;
  auto watch = std::make_unique<HostAdapterWatch>();
  watch->socket = hp::ConnectUnixSocket(path, error);
  if (watch->socket < 0) return;
  // The machine answers at once; one that does not is not waited for.
  hp::SetReceiveTimeout(watch->socket, 5);
  auto adapters = Subscribe(*watch);
  if (!adapters) {
    hp::CloseSocket(watch->socket);
    return;
  }
  hp::SetReceiveTimeout(watch->socket, 0);
  watch->table = std::make_unique<ScopedAdapterTable>(std::move(*adapters));
  host_watch = watch.release();
  std::thread(Follow, host_watch).detach();
}

}  // namespace quill::platform
