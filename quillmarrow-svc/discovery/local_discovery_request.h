// One unit of active discovery work as the service queues it, and the key
// that tells equal work apart so that bursts of wake-ups collapse. Plain
// values; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "discovery/local_device_detection.h"

namespace quill {

enum class LocalDiscoveryMode : std::int32_t {
  Balanced = 0,  // host enrichment (ActiveDiscovery::Enrich)
  TryHard = 1,   // the wide sweep (ActiveDiscovery::TryHard)
};

struct LocalDiscoveryRequest {
  LocalDiscoveryMode mode = LocalDiscoveryMode::Balanced;
  std::vector<LocalDeviceDetection> seeds;  // the known hosts the run starts from
  std::string reason;                       // copied into the run row and the log lines
  TryHardDiscoveryOptions options;          // only a tryHard run reads it
  std::string startAddress;                 // the range as typed; empty without a range
  std::string endAddress;
  bool active = false;                        // compose: the active per-host probes
  std::vector<std::int64_t> composeDeviceIds;  // compose: the devices it refreshes
  bool compose = false;                       // a compose run (always balanced)
};

// The key of every compose request.
inline constexpr char kComposeDiscoveryKey[] = "compose";

// "compose" for a compose request; otherwise the mode name ("balanced",
// "tryHard"), for tryHard ":start-end:maxHosts:probeTimeoutMs" (an empty
// range text reads "auto"), then ":seedless" or ":" before each sorted seed
// text "interfaceIndex:family:address" (duplicates kept).
std::string MakeLocalDiscoveryKey(const LocalDiscoveryRequest& request);

// The interface index and the family (4 bytes each, machine order), then 4
// address bytes for family 4 and 16 for any other: 12 or 24 bytes. Equal for
// equal endpoints.
std::string MakeEndpointKey(std::uint32_t interfaceIndex, std::uint32_t addressFamily,
                            std::span<const std::uint8_t, 16> address);

}  // namespace quill
