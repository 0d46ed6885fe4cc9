// The working records of one discard-analysis pass: the settings it started
// with, the candidate groups that the grouped queries found, and the
// evidence watermark that keeps the detail reads to the same events.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/security_detection_settings.h"

namespace quill {

struct PortScanCandidate {
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> remoteAddr{};
  std::uint32_t remoteLength = 0;
  std::int32_t protocol = 0;
  std::uint32_t interfaceIndex = 0;
  std::int64_t tcpProbeCount = 0;
  std::int64_t tcpScanCount = 0;
  std::int64_t udpScanCount = 0;
};

struct SensitiveSweepCandidate {
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> remoteAddr{};
  std::uint32_t remoteLength = 0;
  std::uint32_t interfaceIndex = 0;
  std::int64_t portCount = 0;
};

struct SensitivePortCandidate {
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> remoteAddr{};
  std::uint32_t remoteLength = 0;
  std::int32_t protocol = 0;
  std::int32_t localPort = 0;
  std::int64_t packets = 0;
  std::int64_t connections = 0;
  std::int32_t level = 0;  // 1 high, 0 normal
  std::string name;
  std::uint32_t interfaceIndex = 0;
};

struct DiscardAnalysisCandidates {
  SecurityDetectionSettings settings;
  std::int64_t maxDiscardId = 0;  // 0 when no list has entries
  std::vector<PortScanCandidate> portScans;
  std::vector<SensitiveSweepCandidate> sweeps;
  std::vector<SensitivePortCandidate> ports;

  bool empty() const { return portScans.empty() && sweeps.empty() && ports.empty(); }
};

}  // namespace quill
