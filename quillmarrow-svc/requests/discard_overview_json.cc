#include "requests/discard_overview_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "common/json_text.h"
#include "common/port_service_registry.h"
#include "common/reply_format.h"
#include "database/app_db.h"
#include "database/app_metadata_record.h"

namespace quill {

namespace {

IpAddressKey KeyOf(const DiscardRemoteGroup& group) {
  IpAddressKey key;
  key.addressFamily = group.addressFamily;
  key.address = group.address;
  return key;
}

void Collect(const std::vector<DiscardRemoteGroup>& groups, std::vector<IpAddressKey>& all,
             std::vector<IpAddressKey>& local) {
  for (const DiscardRemoteGroup& group : groups) {
    if (group.addressLength == 0) continue;
    AddAddressOnce(all, KeyOf(group));
    if (group.zone == 0) AddAddressOnce(local, KeyOf(group));
  }
}

// The program's name and icon: the application registered at the path,
// then what is still missing from the identity's first member.
AppRef ProgramOf(AppDb& database, const DiscardAppGroup& group) {
  AppRef ref;
  if (!group.processPath.empty()) {
    if (std::optional<AppRef> found = database.LookupAppRef(group.processPath)) ref = std::move(*found);
  }
  if (group.appIdentityId > 0 && (ref.displayName.empty() || ref.iconToken.empty())) {
    const std::vector<AppMetadataRecord> members = database.GetAppIdentityMembers(group.appIdentityId);
    if (!members.empty()) {
      if (ref.displayName.empty()) ref.displayName = AppDisplayName(members.front());
      if (ref.iconToken.empty()) ref.iconToken = members.front().iconToken;
    }
  }
  return ref;
}

template <typename Items, typename Write>
std::string Joined(const Items& items, Write write) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ',';
    write(std::back_inserter(text), item);
  }
  return text;
}

}  // namespace

void CollectDiscardGroupAddresses(const DiscardOverview& overview, std::vector<IpAddressKey>& all,
                                  std::vector<IpAddressKey>& local) {
  Collect(overview.inboundSources, all, local);
  Collect(overview.outboundDestinations, all, local);
}

std::string DiscardAppGroupsToJson(AppDb& database, const std::vector<DiscardAppGroup>& groups) {
  return Joined(groups, [&database](auto out, const DiscardAppGroup& g) {
    const AppRef program = ProgramOf(database, g);
    fmt::format_to(out,
                   "{{\"direction\":{},\"appIdentityId\":{},\"processPath\":\"{}\",\"displayName\":\"{}\","
                   "\"iconToken\":\"{}\",\"events\":{},\"packets\":{},\"blockingPackets\":{},\"distinctRemotes\":{},"
                   "\"distinctPorts\":{},\"firstSeen\":{},\"lastSeen\":{}}}",
                   g.direction, g.appIdentityId, EscapeJsonString(g.processPath), EscapeJsonString(program.displayName),
                   EscapeJsonString(program.iconToken), g.events, g.packets, g.blockingPackets, g.distinctRemotes,
                   g.distinctPorts, g.firstSeen, g.lastSeen);
  });
}

std::string DiscardRemoteGroupsToJson(const std::vector<DiscardRemoteGroup>& groups,
                                      const DiscardAddressLookups& lookups) {
  return Joined(groups, [&lookups](auto out, const DiscardRemoteGroup& g) {
    std::string ip;
    std::string dnsName;
    const DeviceRef* device = nullptr;
    if (g.addressLength > 0) {
      ip = FormatIpAddress(g.addressFamily, g.address);
      if (const auto names = lookups.names.find(KeyOf(g)); names != lookups.names.end() && !names->second.empty()) {
        dnsName = names->second.front().name;
      }
      if (const auto found = lookups.devices.find(KeyOf(g)); g.zone == 0 && found != lookups.devices.end()) {
        device = &found->second;
      }
    }
    fmt::format_to(out,
                   "{{\"direction\":{},\"ip\":\"{}\",\"zone\":{},\"deviceId\":{},\"deviceName\":\"{}\",\"dnsName\":\"{}\","
                   "\"events\":{},\"packets\":{},\"blockingPackets\":{},\"backgroundPackets\":{},\"distinctPorts\":{},"
                   "\"firstSeen\":{},\"lastSeen\":{}}}",
                   g.direction, ip, g.zone, device ? device->deviceId : 0,
                   EscapeJsonString(device ? device->displayName : std::string()), EscapeJsonString(dnsName), g.events,
                   g.packets, g.blockingPackets, g.backgroundPackets, g.distinctPorts, g.firstSeen, g.lastSeen);
  });
}

std::string DiscardPortGroupsToJson(const std::vector<DiscardPortGroup>& groups) {
  return Joined(groups, [](auto out, const DiscardPortGroup& g) {
    fmt::format_to(out,
                   "{{\"direction\":{},\"protocol\":{},\"port\":{},\"service\":\"{}\",\"events\":{},\"packets\":{},"
                   "\"blockingPackets\":{},\"backgroundPackets\":{},\"distinctPeers\":{},\"firstSeen\":{},"
                   "\"lastSeen\":{}}}",
                   g.direction, g.protocol, g.port, EscapeJsonString(LookupPortService(g.protocol, g.port).name),
                   g.events, g.packets, g.blockingPackets, g.backgroundPackets, g.distinctRemotes, g.firstSeen,
                   g.lastSeen);
  });
}

std::string DiscardIcmpGroupsToJson(const std::vector<DiscardIcmpGroup>& groups) {
  return Joined(groups, [](auto out, const DiscardIcmpGroup& g) {
    fmt::format_to(out,
                   "{{\"direction\":{},\"protocol\":{},\"type\":{},\"events\":{},\"packets\":{},\"distinctPeers\":{},"
                   "\"lastSeen\":{}}}",
                   g.direction, g.protocol, g.localPort, g.events, g.packets, g.distinctRemotes, g.lastSeen);
  });
}

std::string CaptureLossesToJson(const std::vector<DiscardCaptureLossRecord>& losses) {
  return Joined(losses, [](auto out, const DiscardCaptureLossRecord& loss) {
    fmt::format_to(out, "{{\"id\":\"{}\",\"firstSeen\":{},\"lastSeen\":{},\"droppedEvents\":{}}}",
                   EscapeJsonString(loss.id), loss.firstSeen, loss.lastSeen, loss.droppedEvents);
  });
}

}  // namespace quill
