// Records of the discovery-run history and of the local-network security
// events: a run as the discovery loop stores and completes it, an event as a
// detector reports it (and as the readers return it), and the notice that
// every recorded event leaves for the desktop program.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quill {

struct LocalDiscoveryRun {
  std::int64_t id = 0;  // 0 before it is stored
  std::string mode;
  std::string reason;
  std::string status;  // empty: "running" on insert, "completed" on completion
  std::int64_t queuedTime = 0;
  std::int64_t startedTime = 0;
  std::int64_t completedTime = 0;
  std::string startAddress;  // empty: none
  std::string endAddress;    // empty: none
  std::int32_t maxHosts = 0;
  std::int32_t probeTimeoutMs = 0;
  std::int32_t overallTimeoutSeconds = 0;
  std::int32_t seedCount = 0;
  std::int32_t candidateHostCount = 0;
  std::int32_t detectionCount = 0;
  std::int32_t serviceCount = 0;
  std::int32_t metadataCount = 0;
  std::string errorMessage;  // empty: none
};

// The severity from which a notice asks to notify the user; a weaker repeat
// of an event at least this severe only counts an occurrence.
inline constexpr std::int32_t kNotifySeverity = 40;

// One observation to record, or one stored event. Times are Unix seconds
// except evidenceTime (100-ns units since 1601; 0 in an observation: taken
// from lastSeen).
struct LocalSecurityEvent {
  std::int64_t id = 0;
  std::string category;
  std::int32_t severity = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int64_t evidenceTime = 0;
  std::int64_t occurrences = 0;
  std::uint32_t interfaceIndex = 0;
  std::int32_t addressFamily = 0;
  bool hasIpAddr = false;
  std::array<std::uint8_t, 16> ipAddr{};  // 4 significant bytes for family 4
  std::array<std::uint8_t, 32> macAddr{};
  std::uint32_t macLength = 0;  // 0: none
  std::array<std::uint8_t, 32> priorMacAddr{};
  std::uint32_t priorMacLength = 0;  // 0: none
  std::int64_t deviceId = 0;         // 0: none
  std::string deviceName;            // read records only
  std::string subjectKey;            // empty: none
  std::string detail;
  std::int64_t appIdentityId = 0;  // 0: none
  std::int32_t evidenceWindowSeconds = 0;
  std::int64_t evidenceRecordCount = 0;
  std::int64_t evidenceAttemptCount = 0;
  std::int64_t evidenceRemoteCount = 0;
  bool acknowledged = false;
  bool muted = false;
  std::int32_t analysisStatus = 0;
  std::int32_t analysisSource = 0;
  std::int64_t analyzedAt = 0;
  std::string analysisJson;
  std::string routerEvidence;  // read records only
};

using LocalSecurityEventRecord = LocalSecurityEvent;

// What recording an observation did: the event's row id, and whether the
// observation carried newer evidence than the stored row (true for a new row).
struct SecurityEventWrite {
  std::int64_t id = 0;
  bool newer = false;
};

struct SecurityEventCounts {
  std::int64_t total = 0;
  std::int64_t unacknowledged = 0;  // neither acknowledged nor muted
};

struct SecurityEventNotice {
  std::int64_t id = 0;
  std::string category;
  std::int32_t severity = 0;
  bool isNew = false;
  bool requiresAttention = false;
  bool notify = false;

  friend bool operator==(const SecurityEventNotice&, const SecurityEventNotice&) = default;
};

}  // namespace quill
