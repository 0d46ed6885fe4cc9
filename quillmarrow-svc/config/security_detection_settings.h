// Thresholds and switches of the local port-scan and sensitive-service
// detection. In the configuration file each member's key is its name with the
// prefix "security" and a capital letter (securityTcpProbeDistinctPorts).
#pragma once

#include <cstdint>
#include <string>

namespace quill {

struct SecurityDetectionSettings {
  // Counts are distinct ports or attempts; windows are seconds.
  std::int32_t tcpProbeDistinctPorts = 6;
  std::int32_t tcpProbeWindowSeconds = 30;
  std::int32_t tcpScanDistinctPorts = 15;
  std::int32_t tcpScanWindowSeconds = 60;
  std::int32_t udpScanDistinctPorts = 25;
  std::int32_t udpScanWindowSeconds = 90;
  std::int32_t sensitiveTcpDistinctPorts = 3;
  std::int32_t sensitiveTcpAttempts = 3;
  std::int32_t sensitiveUdpAttempts = 25;
  std::int32_t sensitivePortWindowSeconds = 300;
  bool portScanDetectionEnabled = true;
  bool sensitiveServiceDetectionEnabled = true;

  // True when every threshold lies in its range and the scan thresholds are
  // consistent with the probe thresholds. Otherwise false with the first
  // failure as a user-facing sentence in `error` (cleared first). The two
  // switches are not checked.
  bool Validate(std::string& error) const;

  // Puts the ten thresholds back to their defaults; the switches stay.
  void ResetThresholds();

  bool operator==(const SecurityDetectionSettings&) const = default;
};

}  // namespace quill
