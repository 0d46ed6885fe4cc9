// The inspection of recent discards against the noise patterns: what it is
// asked to look at, and what it found.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quill {

// Only events from this remote address (and interface, when not 0).
struct DiscardAddressFilter {
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> address{};
  std::uint32_t length = 0;  // 0: no filter
  std::uint32_t interfaceIndex = 0;
};

struct NoisePatternBucket {
  std::int64_t patternId = 0;
  std::string builtinKey;  // empty when the rule is no longer enabled
  std::string label;
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t lastSeen = 0;  // Unix seconds
};

// Packets of an event are MAX(coalescedCount, 1).
struct NoiseInspectionReport {
  std::int64_t scannedEvents = 0;
  std::int64_t windowEvents = 0;
  std::int64_t totalPackets = 0;
  std::int64_t noisePackets = 0;
  std::int64_t suspiciousPackets = 0;
  std::int64_t pendingEvents = 0;
  std::vector<NoisePatternBucket> patterns;  // most packets first
};

}  // namespace quill
