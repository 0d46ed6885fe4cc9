// The readers: summary, list, recent endpoints, detail.
#include "requests/local_device_requests.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "common/adapter_queries.h"
#include "common/json_text.h"
#include "common/reply_format.h"
#include "common/request_json.h"
#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/local_device_inventory.h"
#include "host/service_runtime.h"
#include "requests/security_detail_json.h"
#include "requests/security_replies.h"

namespace quill {
namespace {

constexpr std::int64_t kDay = 86400;

std::int64_t UnixNow() { return SystemClockToUnixSeconds(SystemClockNow()); }

std::int32_t Limit(std::string_view message, std::int64_t fallback, std::int64_t most) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(ReadJsonInt64(message, "limit").value_or(fallback), 1, most));
}

const char* Bool(bool value) { return value ? "true" : "false"; }

std::string AddressText(const std::array<std::uint8_t, 16>& address, std::uint32_t length) {
  if (length == 0) return {};
  return FormatIpAddress(length == 4 ? 4 : 6, address);
}

std::string DeviceJson(const LocalDeviceRecord& d) {
  const std::span<const std::uint8_t> mac(d.bestMacAddr.data(), std::min<std::size_t>(d.bestMacLength, 32));
  return fmt::format(
      "{{\"id\":{},\"firstSeen\":{},\"lastSeen\":{},\"confidenceScore\":{},\"status\":\"{}\",\"isOnline\":{},"
      "\"displayName\":\"{}\",\"bestName\":\"{}\",\"bestType\":\"{}\",\"bestVendor\":\"{}\","
      "\"bestManufacturer\":\"{}\",\"bestModel\":\"{}\",\"ip\":\"{}\",\"mac\":\"{}\",\"macVendor\":\"{}\","
      "\"macLocallyAdministered\":{},\"primaryInterfaceIndex\":{},\"isGateway\":{},\"isRouter\":{},\"ipCount\":{},"
      "\"serviceCount\":{}}}",
      d.id, d.firstSeen, d.lastSeen, d.confidenceScore, EscapeJsonString(d.status), Bool(d.isOnline),
      EscapeJsonString(d.displayName), EscapeJsonString(d.bestName), EscapeJsonString(d.bestType),
      EscapeJsonString(d.bestVendor), EscapeJsonString(d.bestManufacturer), EscapeJsonString(d.bestModel),
      EscapeJsonString(AddressText(d.bestIpAddr, d.bestIpLength)), FormatMacAddress(mac),
      EscapeJsonString(MacVendor(mac)), Bool(IsLocallyAdministered(mac)), d.primaryInterfaceIndex,
      Bool(d.isGateway), Bool(d.isRouter), d.ipCount, d.serviceCount);
}

std::string RunJson(const std::optional<LocalDiscoveryRun>& run) {
  if (!run) return "null";
  return fmt::format(
      "{{\"id\":{},\"mode\":\"{}\",\"reason\":\"{}\",\"status\":\"{}\",\"queuedTime\":{},\"startedTime\":{},"
      "\"completedTime\":{},\"startAddress\":\"{}\",\"endAddress\":\"{}\",\"candidateHostCount\":{},"
      "\"detectionCount\":{},\"serviceCount\":{},\"metadataCount\":{},\"errorMessage\":\"{}\"}}",
      run->id, EscapeJsonString(run->mode), EscapeJsonString(run->reason), EscapeJsonString(run->status),
      run->queuedTime, run->startedTime, run->completedTime, EscapeJsonString(run->startAddress),
      EscapeJsonString(run->endAddress), run->candidateHostCount, run->detectionCount, run->serviceCount,
      run->metadataCount, EscapeJsonString(run->errorMessage));
}

std::string EndpointJson(const RecentEndpoint& e, const std::map<std::uint32_t, std::string>& names) {
  const auto name = names.find(e.interfaceIndex);
  return fmt::format(
      "{{\"firstSeen\":{},\"lastSeen\":{},\"observationCount\":{},\"interfaceIndex\":{},\"interfaceName\":\"{}\","
      "\"addressFamily\":{},\"ip\":\"{}\",\"source\":\"{}\",\"reason\":\"{}\",\"protocol\":{},\"direction\":{},"
      "\"localPort\":{},\"remotePort\":{},\"observedFromTraffic\":{},\"discoveredByProbe\":{},\"sawInbound\":{},"
      "\"sawOutbound\":{}}}",
      e.firstSeen, e.lastSeen, e.observationCount, e.interfaceIndex,
      EscapeJsonString(name == names.end() ? std::string() : name->second), e.addressFamily,
      EscapeJsonString(FormatIpAddress(static_cast<std::int32_t>(e.addressFamily), e.address)),
      EscapeJsonString(e.source), EscapeJsonString(e.reason), e.protocol, e.direction, e.localPort, e.remotePort,
      Bool(e.observedFromTraffic), Bool(e.discoveredByProbe), Bool(e.sawInbound), Bool(e.sawOutbound));
}

template <typename T, typename F>
std::string JoinJson(const std::vector<T>& items, F&& write) {
  std::string out;
  for (const T& item : items) {
    if (!out.empty()) out += ',';
    out += write(item);
  }
  return out;
}

}  // namespace

UiReply HandleLocalDevicesGetSummary(ServiceRuntime& runtime, std::string_view) {
  if (runtime.LocalDevices() == nullptr) return UiReply{false, std::string(kUnavailableMethodText), {}};
  const std::int64_t now = UnixNow();
  const LocalDeviceCounts counts = runtime.Database().GetLocalDeviceCounts(now, now - kDay);
  return UiReply{true,
                 fmt::format("{{\"totalCount\":{},\"onlineCount\":{},\"newLast24hCount\":{},\"staleDescriptiveCount\":{}}}",
                             counts.totalCount, counts.onlineCount, counts.newCount, counts.staleDescriptiveCount),
                 {}};
}

UiReply HandleLocalDevicesList(ServiceRuntime& runtime, std::string_view message) {
  LocalDeviceInventory* inventory = runtime.LocalDevices();
  if (inventory == nullptr) return UiReply{false, std::string(kUnavailableMethodText), {}};
  const std::int64_t now = UnixNow();
  AppDb& database = runtime.Database();
  const std::vector<LocalDeviceRecord> devices = database.ListLocalDevices(now, Limit(message, 500, 2000));
  const std::optional<LocalDiscoveryRun> lastScan = database.GetLatestLocalDiscoveryRun();
  const bool composePending = inventory->ComposePending();
  const LocalDeviceCounts counts = database.GetLocalDeviceCounts(now, now - kDay);
  return UiReply{true,
                 fmt::format("{{\"serverTimeUnixSeconds\":{},\"devices\":[{}],\"totalCount\":{},"
                             "\"staleDescriptiveCount\":{},\"composePending\":{},\"lastScan\":{}}}",
                             now, JoinJson(devices, DeviceJson), devices.size(), counts.staleDescriptiveCount,
                             Bool(composePending), RunJson(lastScan)),
                 {}};
}

UiReply HandleLocalDevicesListRecentEndpoints(ServiceRuntime& runtime, std::string_view message) {
  LocalDeviceInventory* inventory = runtime.LocalDevices();
  if (inventory == nullptr) return UiReply{false, std::string(kUnavailableMethodText), {}};
  const std::int64_t now = UnixNow();
  const RecentEndpointSnapshot snapshot = inventory->RecentEndpoints().Snapshot(now, Limit(message, 256, 2048));
  const std::map<std::uint32_t, std::string> names =
      snapshot.endpoints.empty() ? std::map<std::uint32_t, std::string>() : InterfaceNamesByIndex();
  return UiReply{true,
                 fmt::format("{{\"serverTimeUnixSeconds\":{},\"endpoints\":[{}],\"totalCount\":{},"
                             "\"retentionSeconds\":{},\"capacity\":{},\"evictedCount\":{}}}",
                             now,
                             JoinJson(snapshot.endpoints, [&](const RecentEndpoint& e) { return EndpointJson(e, names); }),
                             snapshot.totalCount, snapshot.retentionSeconds, snapshot.capacity, snapshot.evictedCount),
                 {}};
}

UiReply HandleLocalDevicesGetDetail(ServiceRuntime& runtime, std::string_view message) {
  if (runtime.LocalDevices() == nullptr) return UiReply{false, std::string(kUnavailableMethodText), {}};
  const std::int64_t now = UnixNow();
  AppDb& database = runtime.Database();
  const std::optional<std::int64_t> id = ReadJsonInt64(message, "id");
  std::optional<LocalDeviceDetail> device;
  if (id && *id > 0) device = database.GetLocalDeviceDetail(*id, now);
  if (!device) throw std::runtime_error("local device not found");
  std::string ipNames;
  std::string binding = "null";
  if (device->bestIpLength == 4 || device->bestIpLength == 16) {
    const std::int32_t family = device->bestIpLength == 4 ? 4 : 6;
    const std::span<const std::uint8_t> address(device->bestIpAddr.data(), device->bestIpLength);
    ipNames = IpNamesToJson(database, family, address, 0, 0, nullptr);
    bool ambiguous = false;
    if (const auto found = database.LookupAddressBinding(device->primaryInterfaceIndex, family, address.data(),
                                                         address.size(), ambiguous)) {
      binding = AddressBindingToJson(*found);
    }
  }
  const std::vector<LocalSecurityEventRecord> events = database.GetDeviceSecurityEvents(device->id);
  const SecurityEventDisplayContext noContext;
  return UiReply{true,
                 fmt::format("{{\"device\":{},\"binding\":{},\"interfaceName\":\"{}\",\"ipNames\":[{}],"
                             "\"securityEvents\":[{}]}}",
                             LocalDeviceToJson(*device), binding,
                             EscapeJsonString(InterfaceNameByIndex(device->primaryInterfaceIndex)), ipNames,
                             JoinJson(events, [&](const LocalSecurityEventRecord& e) {
                               return SecurityEventToJson(e, noContext);
                             })),
                 {}};
}

}  // namespace quill
