// The checks a few command bodies make before anything is sent, and their
// texts. Everything else is checked by the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipe_io/result.h"

namespace quill::ui_lib::commands {

inline constexpr char kInvalidConnectionIdentity[] = "Invalid connection identity";
inline constexpr char kInvalidPortServiceSelection[] = "Invalid port service selection";
inline constexpr char kInvalidFirewallAction[] = "Invalid firewall action";
inline constexpr char kInvalidTrafficZone[] = "Invalid traffic zone";
inline constexpr char kInvalidRealtimeSelection[] = "Invalid Realtime selection";
inline constexpr char kInvalidAppMetadataSelection[] = "Invalid app metadata selection";
inline constexpr char kInvalidRouterRequest[] = "Invalid router monitoring request.";

// The service's sweep never probes more hosts or waits longer per probe than
// this, so a page may not ask for more.
inline constexpr std::uint32_t kTryHardMaxHosts = 4096;
inline constexpr std::uint32_t kTryHardMaxProbeTimeoutMs = 10000;
inline constexpr char kTryHardLimitsExceeded[] =
    "TryHard discovery probes at most 4096 hosts, each for at most 10000 ms.";

inline constexpr std::size_t kMaxRouterRequestBytes = 65536;
inline constexpr std::uint32_t kMaxRealtimeLatest = 1000;
inline constexpr std::size_t kMaxAppMetadataIds = 32;

// A connection's number: an optional single "+" and then only the digits 0
// to 9, at most 18446744073709551615. Nothing for any other text.
std::optional<std::uint64_t> parse_flow_id(std::string_view text);

// An IP protocol number (at most 255) and a port (at most 65535).
bool is_port_service_selection(std::uint32_t protocol, std::uint32_t port);

// A direction of 0 or 1 and an action of exactly "ask", "deny" or "allow".
bool is_realtime_policy(std::uint32_t direction, std::string_view action);

// The first request of a realtime snapshot download, checked.
struct RealtimeSelection {
  std::uint32_t zone = 1;  // 0 local network, 1 internet, 2 both
  std::uint64_t appIdentityId = 0;
  bool connections = false;  // one row per connection (view kind 4)
  std::uint32_t latest = 0;

  bool operator==(const RealtimeSelection&) const = default;
};

// A connection view when `appIdentityId` is not 0 or `connections` is true;
// a missing `latest` is 0. Fails with kInvalidTrafficZone for a zone above 2,
// then kInvalidRealtimeSelection for latest above 1000 or latest without a
// connection view.
Result<RealtimeSelection, std::string> realtime_selection(std::uint32_t zone, std::uint64_t appIdentityId,
                                                          std::optional<bool> connections,
                                                          std::optional<std::uint32_t> latest);

// 1 to 32 ids, each from 1 to 9223372036854775807.
bool is_app_metadata_selection(const std::vector<std::uint64_t>& appIds);

// One of the seven router operations, compared exactly, and a request of at
// most 65536 bytes.
bool is_router_request(std::string_view operation, std::string_view requestJson);

// The body of "local_devices.try_hard_discovery": "maxHosts",
// "probeTimeoutMs" (from the timeout argument), "startAddress" and
// "endAddress", in this order and only those given; "{}" with none. Fails
// with kTryHardLimitsExceeded when maxHosts or the timeout exceeds the
// sweep's limits.
Result<std::string, std::string> try_hard_discovery_body(std::optional<std::uint32_t> maxHosts,
                                                         std::optional<std::uint32_t> timeoutMs,
                                                         const std::optional<std::string>& startAddress,
                                                         const std::optional<std::string>& endAddress);

}  // namespace quill::ui_lib::commands
