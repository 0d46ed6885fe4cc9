#include "quillhost/connection_tables.h"

#include <arpa/inet.h>

#include <array>

#include "platform/error.h"
#include "platform/host_request.h"
#include "platform/tcp_tables.h"
#include "platform/text.h"

namespace quill::host {
namespace {

using nlohmann::json;
namespace hp = platform::host_protocol;

constexpr std::uint8_t kTcp = 6;
constexpr std::uint8_t kUdp = 17;

// An IPv6 address's scope: the connection's interface for a link-local
// (fe80::/10) address, none for any other.
std::uint32_t ScopeIdOf(const platform::SimulatedEndpoints& e, const std::string& address) {
  std::array<std::uint8_t, 16> bytes{};
  if (e.ipVersion != 6 || inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1) return 0;
  return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80 ? e.interfaceIndex : 0;
}

std::u16string FileNameOf(const std::u16string& image) {
  const auto slash = image.find_last_of(u'\\');
  return slash == std::u16string::npos ? image : image.substr(slash + 1);
}

}  // namespace

ConnectionTables::ConnectionTables(const platform::SimulatedNetwork& network) : network_(network) {}

void ConnectionTables::Add(std::uint64_t connectionId, const platform::ConnectionRequest& request,
                           const ScenarioProcess& process) {
  // A service hosted in a shared process owns its sockets under its own name.
  const std::u16string moduleName = process.service.empty() ? FileNameOf(process.image) : process.service;
  std::lock_guard lock(mutex_);
  entries_[connectionId] = Entry{request.kind, request.endpoints, process.processId, moduleName, process.image};
}

void ConnectionTables::Remove(std::uint64_t connectionId) {
  std::lock_guard lock(mutex_);
  entries_.erase(connectionId);
}

template <typename RowOf>
json ConnectionTables::Table(const json& request, std::uint8_t protocol, RowOf rowOf) const {
  const std::uint32_t family = hp::NeedUint32(request, "family");
  if (family != 4 && family != 6) throw hp::BadRequest{};
  json rows = json::array();
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (entry.endpoints.ipVersion != family || entry.endpoints.protocol != protocol) continue;
    try {
      if (network_.Status(id).outcome != platform::ConnectionOutcome::Permitted) continue;
    } catch (const platform::HresultError&) {
      continue;  // closed on the network meanwhile
    }
    rows.push_back(rowOf(entry));
  }
  return {{"error", 0}, {"rows", std::move(rows)}};
}

json ConnectionTables::TcpTable(const json& request) const {
  return Table(request, kTcp, [](const Entry& entry) {
    const auto& e = entry.endpoints;
    const bool listening = entry.kind == platform::ConnectionKind::Listen;
    // A listening socket has no remote end: the unspecified address, port 0.
    const std::string remote = listening ? (e.ipVersion == 4 ? "0.0.0.0" : "::") : e.remoteAddress;
    return json{{"state", listening ? platform::MIB_TCP_STATE_LISTEN : platform::MIB_TCP_STATE_ESTAB},
                {"localAddress", e.localAddress},
                {"localScopeId", ScopeIdOf(e, e.localAddress)},
                {"localPort", e.localPort},
                {"remoteAddress", remote},
                {"remoteScopeId", ScopeIdOf(e, remote)},
                {"remotePort", listening ? 0 : e.remotePort},
                {"processId", entry.processId},
                {"moduleName", platform::Utf16ToUtf8(entry.moduleName)},
                {"modulePath", platform::Utf16ToUtf8(entry.modulePath)}};
  });
}

json ConnectionTables::UdpTable(const json& request) const {
  return Table(request, kUdp, [](const Entry& entry) {
    const auto& e = entry.endpoints;
    return json{{"localAddress", e.localAddress},
                {"localScopeId", ScopeIdOf(e, e.localAddress)},
                {"localPort", e.localPort},
                {"processId", entry.processId}};
  });
}

}  // namespace quill::host
