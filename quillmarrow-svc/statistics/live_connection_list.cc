#include "statistics/live_connection_list.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "common/reply_format.h"
#include "common/text_conversion.h"
#include "platform/text.h"
#include "statistics/listening_app_resolver.h"
#include "statistics/live_flow_map.h"
#include "statistics/tcp_table_reader.h"

namespace quill {
namespace {

using Address = std::array<std::uint8_t, 16>;

// One row of either family's table, ports in host order.
struct TableRow {
  std::int32_t family = 4;
  std::uint32_t state = 0;
  Address local{};
  Address remote{};
  std::uint32_t localScope = 0;
  std::uint32_t remoteScope = 0;
  std::uint32_t localPort = 0;
  std::uint32_t remotePort = 0;
  std::uint32_t processId = 0;
  TcpOwnerModule module;  // listening rows only
};

std::uint32_t HostPort(std::uint32_t networkOrder) {
  return ((networkOrder & 0xFF) << 8) | ((networkOrder >> 8) & 0xFF);
}

Address Ipv4Bytes(std::uint32_t networkOrder) {
  Address bytes{};
  std::memcpy(bytes.data(), &networkOrder, 4);
  return bytes;
}

Address Ipv6Bytes(const std::uint8_t (&address)[16]) {
  Address bytes{};
  std::copy(std::begin(address), std::end(address), bytes.begin());
  return bytes;
}

TableRow FromTable(const platform::TcpRowOwnerModule& row) {
  TableRow out{4, row.state, Ipv4Bytes(row.localAddress), Ipv4Bytes(row.remoteAddress), 0, 0,
               HostPort(row.localPort), HostPort(row.remotePort), row.owningPid, {}};
  if (row.state == platform::MIB_TCP_STATE_LISTEN) out.module = GetTcpOwnerModule(row);
  return out;
}

TableRow FromTable(const platform::Tcp6RowOwnerModule& row) {
  TableRow out{6, row.state, Ipv6Bytes(row.localAddress), Ipv6Bytes(row.remoteAddress), row.localScopeId,
               row.remoteScopeId, HostPort(row.localPort), HostPort(row.remotePort), row.owningPid, {}};
  if (row.state == platform::MIB_TCP_STATE_LISTEN) out.module = GetTcpOwnerModule(row);
  return out;
}

bool IsLoopback(std::int32_t family, const Address& address) {
  if (family == 4) return address[0] == 127;
  static constexpr Address kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address == kIpv6Loopback;
}

bool IsAbsolutePath(std::u16string_view path) {
  const bool drive = path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
                     path[1] == u':' && path[2] == u'\\';
  return drive || path.starts_with(u"\\\\");
}

class LiveListBuilder {
 public:
  LiveListBuilder(std::span<const std::uint8_t> snapshot, std::span<const DriverAppIdentity> known,
                  SocketOwnerLookup& lookup)
      : node_(ReadNodeAttribution(snapshot, known)), known_(known), lookup_(lookup) {}

  template <typename Row>
  void AddTable(const std::optional<std::vector<Row>>& table) {
    if (!table) {
      list_.complete = false;
      list_.error = LiveConnectionList::kIncompleteTablesText;
      return;
    }
    for (const Row& row : *table) AddLiveRow(FromTable(row));
  }

  LiveConnectionList Finish() {
    std::sort(list_.rows.begin(), list_.rows.end(), [](const ServiceContact& a, const ServiceContact& b) {
      return std::tie(a.localPort, a.state, a.localAddress, a.remoteAddress, a.processId) <
             std::tie(b.localPort, b.state, b.localAddress, b.remoteAddress, b.processId);
    });
    return std::move(list_);
  }

 private:
  void AddLiveRow(const TableRow& row) {
    const bool listening = row.state == platform::MIB_TCP_STATE_LISTEN;
    ServiceContact contact;
    contact.family = row.family;
    contact.localAddress = FormatScopedIpAddress(row.family, row.local, row.family == 4 ? 0 : row.localScope);
    contact.localPort = row.localPort;
    contact.scopeId = row.localScope;
    contact.processId = row.processId;
    contact.loopback = IsLoopback(row.family, row.local) || (!listening && IsLoopback(row.family, row.remote));
    FlowAttribution flow;
    if (listening) {
      contact.state = "listening";
    } else {
      contact.remoteAddress = FormatScopedIpAddress(row.family, row.remote, row.family == 4 ? 0 : row.remoteScope);
      contact.remotePort = row.remotePort;
      const auto found = node_.flows.find(FlowKey(row.family, contact.localAddress, contact.localPort,
                                                  contact.remoteAddress, contact.remotePort));
      const bool known = found != node_.flows.end() && found->second.direction != FlowAttribution::kAmbiguous;
      if (row.state != platform::MIB_TCP_STATE_ESTAB || (known && found->second.direction != 0)) return;
      if (!known) {
        // Seen by the tables only: counted, never listed.
        if (!contact.loopback) ++list_.unattributedConnections;
        return;
      }
      contact.state = "connected";
      flow = found->second;
    }
    if (list_.rows.size() >= LiveConnectionList::kMaxRows) {
      list_.complete = false;
      return;
    }
    if (listening) {
      AttributeListening(contact, row.module);
    } else {
      AttributeConnected(contact, flow);
    }
    list_.rows.push_back(std::move(contact));
  }

  void AttributeListening(ServiceContact& contact, const TcpOwnerModule& module) {
    const ProcessOwner& owner = OwnerOf(contact.processId);
    std::u16string path = module.modulePath;
    if (!owner.imagePath.empty()) {
      path = owner.imagePath;
    } else if (platform::EqualsOrdinalIgnoreCase(path, u"System")) {
      path = u"SYSTEM";
    } else if (!IsAbsolutePath(path)) {
      path.clear();
    }
    const std::u16string name = module.moduleName.empty() ? owner.imageName : module.moduleName;
    const std::optional<std::u16string>& serviceSid = ServiceSidOf(name);
    contact.ownerSid = serviceSid ? *serviceSid : owner.userSid;
    const ResolvedAppIds ids = ResolveListeningApp(contact.processId, path, name, node_.appsOfProcess, known_, lookup_);
    contact.appId = ids.appId;
    contact.appIdentityId = ids.appIdentityId;
    contact.appName = WideToUtf8(name);
    contact.appPath = WideToUtf8(path);
  }

  void AttributeConnected(ServiceContact& contact, const FlowAttribution& flow) {
    contact.appId = flow.appId;
    contact.appIdentityId = flow.appIdentityId;
    const ProcessOwner& owner = OwnerOf(contact.processId);
    contact.appName = WideToUtf8(owner.imageName);
    contact.appPath = WideToUtf8(owner.imagePath);
  }

  const ProcessOwner& OwnerOf(std::uint32_t processId) {
    const auto [entry, inserted] = owners_.try_emplace(processId);
    if (inserted) entry->second = lookup_.ProcessOwnerOf(processId);
    return entry->second;
  }

  const std::optional<std::u16string>& ServiceSidOf(const std::u16string& moduleName) {
    const auto [entry, inserted] = serviceSids_.try_emplace(moduleName);
    if (inserted) entry->second = lookup_.ServiceSid(moduleName);
    return entry->second;
  }

  NodeAttribution node_;
  std::span<const DriverAppIdentity> known_;
  SocketOwnerLookup& lookup_;
  LiveConnectionList list_;
  std::unordered_map<std::uint32_t, ProcessOwner> owners_;
  std::map<std::u16string, std::optional<std::u16string>> serviceSids_;
};

}  // namespace

LiveConnectionList BuildLiveConnections(std::span<const std::uint8_t> nodeSnapshot,
                                        std::span<const DriverAppIdentity> known, SocketOwnerLookup& lookup) {
  LiveListBuilder builder(nodeSnapshot, known, lookup);
  builder.AddTable(ReadTcp4Table());
  builder.AddTable(ReadTcp6Table());
  return builder.Finish();
}

}  // namespace quill
