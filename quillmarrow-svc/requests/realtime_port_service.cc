#include "requests/realtime_port_service.h"

#include <fmt/format.h>

#include <stdexcept>

#include "common/json_text.h"
#include "common/port_service_registry.h"
#include "common/request_json.h"

namespace quill {

std::string FilterAttributionToJson(std::uint64_t filterId, const FilterSnapshot& snapshot) {
  return fmt::format(
      R"({{"filterId":{},"resolved":{},"status":"{}","errorCode":{},"filterName":"{}","providerName":"{}",)"
      R"("sublayerName":"{}","actionType":"{}","attribution":"{}","snapshotId":"{}","filterKey":"{}",)"
      R"("providerKey":"{}","sublayerKey":"{}","layerKey":"{}","calloutKey":"{}"}})",
      filterId, snapshot.resolved ? "true" : "false", EscapeJsonString(snapshot.status),
      static_cast<std::int32_t>(snapshot.errorCode), EscapeJsonString(snapshot.filterName),
      EscapeJsonString(snapshot.providerName), EscapeJsonString(snapshot.sublayerName),
      EscapeJsonString(snapshot.actionType), EscapeJsonString(snapshot.attribution), snapshot.id,
      EscapeJsonString(snapshot.filterKey), EscapeJsonString(snapshot.providerKey),
      EscapeJsonString(snapshot.sublayerKey), EscapeJsonString(snapshot.layerKey), EscapeJsonString(snapshot.calloutKey));
}

std::string PortServiceToJson(std::uint32_t protocol, std::uint32_t port) {
  const PortService service = LookupPortService(static_cast<std::int32_t>(protocol), static_cast<std::int32_t>(port));
  if (!service.found) return "null";
  return fmt::format(R"({{"name":"{}","description":"{}","transport":"{}"}})", EscapeJsonString(service.name),
                     EscapeJsonString(service.description), EscapeJsonString(service.transport));
}

std::string HandleRealtimeGetPortService(std::string_view json) {
  const std::optional<std::int64_t> protocol = ReadJsonInt64(json, "protocol");
  const std::optional<std::int64_t> port = ReadJsonInt64(json, "port");
  if (!protocol || *protocol < 0 || *protocol > 255 || !port || *port < 0 || *port > 65535) {
    throw std::invalid_argument("protocol and port are required and must be valid IP protocol and port numbers.");
  }
  return PortServiceToJson(static_cast<std::uint32_t>(*protocol), static_cast<std::uint32_t>(*port));
}

}  // namespace quill
