#include "requests/security_replies.h"

#include <fmt/format.h>

#include <span>

#include "common/json_text.h"
#include "common/reply_format.h"
#include "platform/error.h"
#include "platform/json_object.h"
#include "platform/text.h"

namespace quill {
namespace {

SecurityDetectionSettings Preset(std::int32_t probePorts, std::int32_t probeWindow, std::int32_t scanPorts,
                                 std::int32_t scanWindow, std::int32_t udpPorts, std::int32_t udpWindow) {
  SecurityDetectionSettings preset;
  preset.tcpProbeDistinctPorts = probePorts;
  preset.tcpProbeWindowSeconds = probeWindow;
  preset.tcpScanDistinctPorts = scanPorts;
  preset.tcpScanWindowSeconds = scanWindow;
  preset.udpScanDistinctPorts = udpPorts;
  preset.udpScanWindowSeconds = udpWindow;
  preset.sensitiveTcpDistinctPorts = 3;
  preset.sensitiveTcpAttempts = 3;
  preset.sensitiveUdpAttempts = 25;
  preset.sensitivePortWindowSeconds = 300;
  preset.portScanDetectionEnabled = true;
  preset.sensitiveServiceDetectionEnabled = true;
  return preset;
}

bool SameScanValues(const SecurityDetectionSettings& a, const SecurityDetectionSettings& b) {
  return a.tcpProbeDistinctPorts == b.tcpProbeDistinctPorts && a.tcpProbeWindowSeconds == b.tcpProbeWindowSeconds &&
         a.tcpScanDistinctPorts == b.tcpScanDistinctPorts && a.tcpScanWindowSeconds == b.tcpScanWindowSeconds &&
         a.udpScanDistinctPorts == b.udpScanDistinctPorts && a.udpScanWindowSeconds == b.udpScanWindowSeconds;
}

const char* PresetName(const SecurityDetectionSettings& settings) {
  if (SameScanValues(settings, LowDetectionPreset())) return "low";
  if (SameScanValues(settings, MediumDetectionPreset())) return "medium";
  if (SameScanValues(settings, HighDetectionPreset())) return "high";
  return "custom";
}

}  // namespace

bool IsProbeEvent(const LocalSecurityEventRecord& event) {
  return event.category == "portScan" || event.category == "sensitivePortProbe";
}

std::string StoredJsonObjectValue(const std::string& stored) {
  if (stored.empty()) return "null";
  try {
    if (std::optional<std::u16string> text = platform::Utf8ToUtf16Strict(stored)) {
      platform::JsonObject::Parse(*text);
      return stored;
    }
  } catch (const platform::HresultError&) {
    // Not a JSON object: written as text below.
  }
  return fmt::format("\"{}\"", EscapeJsonString(stored));
}

SecurityDetectionSettings LowDetectionPreset() { return Preset(10, 30, 25, 60, 50, 60); }
SecurityDetectionSettings MediumDetectionPreset() { return Preset(6, 30, 15, 60, 25, 90); }
SecurityDetectionSettings HighDetectionPreset() { return Preset(4, 60, 10, 120, 15, 120); }

std::string SecurityEventToJson(const LocalSecurityEventRecord& event, const SecurityEventDisplayContext& context) {
  const bool probe = IsProbeEvent(event);
  const std::string ip = event.hasIpAddr ? FormatIpAddress(event.addressFamily, event.ipAddr) : std::string();
  const std::string mac =
      FormatMacAddress(std::span<const std::uint8_t>(event.macAddr.data(), std::min<std::size_t>(event.macLength, 32)));
  const std::string priorMac = FormatMacAddress(
      std::span<const std::uint8_t>(event.priorMacAddr.data(), std::min<std::size_t>(event.priorMacLength, 32)));
  const std::string sourceName =
      !context.name.empty() ? context.name : (probe ? event.deviceName : std::string());
  const std::string sourceNameAssociation = !context.name.empty() ? context.nameSource
                                            : (probe && event.deviceId > 0 && !event.deviceName.empty())
                                                ? std::string("recordedDevice")
                                                : std::string("none");
  const std::string sourceMac = !context.mac.empty() ? context.mac : (probe ? mac : std::string());
  const std::string sourceMacAssociation = !context.mac.empty() ? context.macSource
                                           : (probe && !mac.empty())  ? std::string("event")
                                                                      : std::string("none");
  return fmt::format(
      "{{\"id\":{},\"category\":\"{}\",\"severity\":{},\"firstSeen\":{},\"lastSeen\":{},\"occurrences\":{},"
      "\"interfaceIndex\":{},\"addressFamily\":{},\"ip\":\"{}\",\"mac\":\"{}\",\"priorMac\":\"{}\",\"deviceId\":{},"
      "\"deviceName\":\"{}\",\"sourceName\":\"{}\",\"sourceNameAssociation\":\"{}\",\"sourceMac\":\"{}\","
      "\"sourceMacAssociation\":\"{}\",\"subjectKey\":\"{}\",\"detail\":\"{}\",\"acknowledged\":{},\"muted\":{},"
      "\"analysisStatus\":{},\"analysisSource\":{},\"analyzedAt\":{},\"appIdentityId\":{},"
      "\"evidenceWindowSeconds\":{},\"evidenceRecordCount\":{},\"evidenceAttemptCount\":{},"
      "\"evidenceRemoteCount\":{},\"routerEvidence\":{}}}",
      event.id, EscapeJsonString(event.category), event.severity, event.firstSeen, event.lastSeen, event.occurrences,
      event.interfaceIndex, event.addressFamily, EscapeJsonString(ip), mac, priorMac, event.deviceId,
      EscapeJsonString(event.deviceName), EscapeJsonString(sourceName), sourceNameAssociation,
      EscapeJsonString(sourceMac), sourceMacAssociation, EscapeJsonString(event.subjectKey),
      EscapeJsonString(event.detail), event.acknowledged, event.muted, event.analysisStatus, event.analysisSource,
      event.analyzedAt, event.appIdentityId, event.evidenceWindowSeconds, event.evidenceRecordCount,
      event.evidenceAttemptCount, event.evidenceRemoteCount, StoredJsonObjectValue(event.routerEvidence));
}

std::string DetectionValuesToJson(const SecurityDetectionSettings& s) {
  return fmt::format(
      "{{\"tcpProbeDistinctPorts\":{},\"tcpProbeWindowSeconds\":{},\"tcpScanDistinctPorts\":{},"
      "\"tcpScanWindowSeconds\":{},\"udpScanDistinctPorts\":{},\"udpScanWindowSeconds\":{},"
      "\"sensitiveTcpDistinctPorts\":{},\"sensitiveTcpAttempts\":{},\"sensitiveUdpAttempts\":{},"
      "\"sensitivePortWindowSeconds\":{},\"portScanDetectionEnabled\":{},\"sensitiveServiceDetectionEnabled\":{}}}",
      s.tcpProbeDistinctPorts, s.tcpProbeWindowSeconds, s.tcpScanDistinctPorts, s.tcpScanWindowSeconds,
      s.udpScanDistinctPorts, s.udpScanWindowSeconds, s.sensitiveTcpDistinctPorts, s.sensitiveTcpAttempts,
      s.sensitiveUdpAttempts, s.sensitivePortWindowSeconds, s.portScanDetectionEnabled,
      s.sensitiveServiceDetectionEnabled);
}

std::string SensitiveServicesToJson(const std::vector<SensitiveService>& services) {
  std::string out = "[";
  for (const SensitiveService& service : services) {
    if (out.size() > 1) out += ',';
    fmt::format_to(
        std::back_inserter(out),
        "{{\"name\":\"{}\",\"protocol\":\"{}\",\"port\":{},\"enabled\":{},\"level\":\"{}\",\"predefined\":{}}}",
        EscapeJsonString(service.name), service.protocol == kProtocolTcp ? "tcp" : "udp", service.port, service.enabled,
        service.level == kSensitiveLevelHigh ? "high" : "normal", service.predefined);
  }
  out += ']';
  return out;
}

std::string SecurityDetectionSettingsToJson(const SecurityDetectionSettings& settings,
                                            const std::vector<SensitiveService>& services) {
  return fmt::format(
      "{{\"preset\":\"{}\",\"values\":{},\"presets\":{{\"low\":{},\"medium\":{},\"high\":{}}},"
      "\"serviceThresholds\":{{\"sensitiveTcpDistinctPorts\":{},\"sensitiveTcpAttempts\":{},"
      "\"sensitiveUdpAttempts\":{},\"sensitivePortWindowSeconds\":{},\"sensitiveWarningMultiplier\":8}},"
      "\"servicePolicies\":{},\"limits\":{{\"tcpDistinctPorts\":{{\"min\":3,\"max\":1000}},"
      "\"udpDistinctPorts\":{{\"min\":10,\"max\":1000}},\"sensitiveTcpDistinctPorts\":{{\"min\":2,\"max\":12}},"
      "\"tcpAttempts\":{{\"min\":3,\"max\":1000}},\"udpAttempts\":{{\"min\":10,\"max\":1000}},"
      "\"windowSeconds\":{{\"min\":10,\"max\":1800}},\"servicePort\":{{\"min\":1,\"max\":65535}},"
      "\"serviceNameMaxLength\":64,\"customServiceMaxCount\":128}}}}",
      PresetName(settings), DetectionValuesToJson(settings), DetectionValuesToJson(LowDetectionPreset()),
      DetectionValuesToJson(MediumDetectionPreset()), DetectionValuesToJson(HighDetectionPreset()),
      settings.sensitiveTcpDistinctPorts, settings.sensitiveTcpAttempts, settings.sensitiveUdpAttempts,
      settings.sensitivePortWindowSeconds, SensitiveServicesToJson(services));
}

}  // namespace quill
