#include "discovery/local_device_detection.h"

#include <span>

#include "common/fnv1a.h"

namespace quill {
namespace {

void AppendLittleEndian(std::string& key, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) key.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string LocalDeviceHostKey(const LocalDeviceDetection& detection) {
  std::string key;
  key.reserve(24);
  AppendLittleEndian(key, detection.interfaceIndex);
  AppendLittleEndian(key, detection.addressFamily);
  const std::size_t length = detection.addressFamily == 4 ? 4 : detection.ipAddr.size();
  key.append(reinterpret_cast<const char*>(detection.ipAddr.data()), length);
  return key;
}

std::size_t LocalDeviceHostKeyHash::operator()(std::string_view key) const noexcept {
  return static_cast<std::size_t>(Fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())));
}

LocalDeviceDetection MakeEnrichmentDetection(const LocalDeviceDetection& host,
                                             std::chrono::system_clock::time_point now, std::string_view source,
                                             std::int32_t evidenceLevel) {
  LocalDeviceDetection detection;
  detection.runId = host.runId;
  detection.detectionTime = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  detection.source = source;
  detection.reason = "activeEnrichment";
  detection.evidenceLevel = evidenceLevel;
  detection.interfaceLuid = host.interfaceLuid;
  detection.interfaceIndex = host.interfaceIndex;
  detection.addressFamily = host.addressFamily;
  detection.ipAddr = host.ipAddr;
  detection.hasMac = host.hasMac;
  detection.macAddr = host.macAddr;
  detection.macLength = host.macLength;
  detection.observedFromTraffic = host.observedFromTraffic;
  detection.discoveredByProbe = true;
  return detection;
}

}  // namespace quill
