#include "config/security_detection_settings.h"

#include <fmt/format.h>

#include <array>

namespace quill {

namespace {

struct ThresholdRange {
  const char* name;
  std::int32_t SecurityDetectionSettings::*member;
  std::int32_t min;
  std::int32_t max;
};

// Checked in this order; the first failure is the one reported.
constexpr std::array<ThresholdRange, 10> kRanges{{
    {"tcpProbeDistinctPorts", &SecurityDetectionSettings::tcpProbeDistinctPorts, 3, 1000},
    {"tcpProbeWindowSeconds", &SecurityDetectionSettings::tcpProbeWindowSeconds, 10, 1800},
    {"tcpScanDistinctPorts", &SecurityDetectionSettings::tcpScanDistinctPorts, 3, 1000},
    {"tcpScanWindowSeconds", &SecurityDetectionSettings::tcpScanWindowSeconds, 10, 1800},
    {"udpScanDistinctPorts", &SecurityDetectionSettings::udpScanDistinctPorts, 10, 1000},
    {"udpScanWindowSeconds", &SecurityDetectionSettings::udpScanWindowSeconds, 10, 1800},
    {"sensitiveTcpDistinctPorts", &SecurityDetectionSettings::sensitiveTcpDistinctPorts, 2, 12},
    {"sensitiveTcpAttempts", &SecurityDetectionSettings::sensitiveTcpAttempts, 3, 1000},
    {"sensitiveUdpAttempts", &SecurityDetectionSettings::sensitiveUdpAttempts, 10, 1000},
    {"sensitivePortWindowSeconds", &SecurityDetectionSettings::sensitivePortWindowSeconds, 10,
     1800},
}};

}  // namespace

bool SecurityDetectionSettings::Validate(std::string& error) const {
  error.clear();
  for (const ThresholdRange& range : kRanges) {
    const std::int32_t value = this->*range.member;
    if (value < range.min || value > range.max) {
      error = fmt::format("{} must be between {} and {}.", range.name, range.min, range.max);
      return false;
    }
  }
  if (tcpScanDistinctPorts <= tcpProbeDistinctPorts) {
    error = "tcpScanDistinctPorts must be greater than tcpProbeDistinctPorts.";
    return false;
  }
  if (tcpScanWindowSeconds < tcpProbeWindowSeconds) {
    error = "tcpScanWindowSeconds must be at least tcpProbeWindowSeconds.";
    return false;
  }
  return true;
}

void SecurityDetectionSettings::ResetThresholds() {
  SecurityDetectionSettings defaults;
  defaults.portScanDetectionEnabled = portScanDetectionEnabled;
  defaults.sensitiveServiceDetectionEnabled = sensitiveServiceDetectionEnabled;
  *this = defaults;
}

}  // namespace quill
