#include "statistics/service_contact_json.h"

#include <fmt/format.h>

#include "common/json_text.h"

namespace quill {
namespace {

const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string ServiceContactToJson(const ServiceContact& row) {
  return fmt::format(
      "{{\"family\":{},\"localAddress\":\"{}\",\"localPort\":{},\"remoteAddress\":\"{}\",\"remotePort\":{},"
      "\"scopeId\":{},\"processId\":{},\"appId\":{},\"appIdentityId\":{},\"appName\":\"{}\",\"appPath\":\"{}\","
      "\"lastSeen\":{},\"loopback\":{},\"state\":\"{}\"}}",
      row.family, EscapeJsonString(row.localAddress), row.localPort, EscapeJsonString(row.remoteAddress),
      row.remotePort, row.scopeId, row.processId, row.appId, row.appIdentityId, EscapeJsonString(row.appName),
      EscapeJsonString(row.appPath), row.lastSeen, Bool(row.loopback), row.state);
}

std::string ServiceContactsToJson(std::span<const ServiceContact> rows) {
  std::string json = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) json += ',';
    json += ServiceContactToJson(rows[i]);
  }
  json += ']';
  return json;
}

std::string SerializeLiveConnectionStatus(const LiveConnectionList& live, const ObservedConnections& contacts,
                                          const ServiceConfig& config, bool driverAvailable,
                                          std::string_view historyError, std::int64_t checkedAt) {
  return fmt::format(
      "{{\"checkedAt\":{},\"driverAvailable\":{},\"firewallEnabled\":{},\"trafficStopped\":{},"
      "\"portScanEnabled\":{},\"serviceDetectionEnabled\":{},\"discardTelemetryEnabled\":{},"
      "\"historyEnabled\":{},\"liveComplete\":{},\"unattributedConnections\":{},\"liveError\":\"{}\","
      "\"historyError\":\"{}\",\"historySince\":{},\"historyCheckedAt\":{},\"historyTotal\":{},"
      "\"endpoints\":{},\"contacts\":{}}}",
      checkedAt, Bool(driverAvailable), Bool(config.appFirewallEnabled), Bool(config.emergencyTrafficStopEnabled),
      Bool(config.securityDetection.portScanDetectionEnabled),
      Bool(config.securityDetection.sensitiveServiceDetectionEnabled), Bool(config.discardTelemetryEnabled),
      Bool(config.cnnStatsEnabled), Bool(live.complete && driverAvailable), live.unattributedConnections,
      EscapeJsonString(live.error), EscapeJsonString(historyError), contacts.since, contacts.checkedAt,
      contacts.total, ServiceContactsToJson(live.rows), ServiceContactsToJson(contacts.rows));
}

}  // namespace quill
