#include "commands/native_checks.h"

#include <array>
#include <limits>

#include "commands/body_writer.h"

namespace quill::ui_lib::commands {

std::optional<std::uint64_t> parse_flow_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_port_service_selection(std::uint32_t protocol, std::uint32_t port) { return protocol <= 255 && port <= 65535; }

bool is_realtime_policy(std::uint32_t direction, std::string_view action) {
  return direction <= 1 && (action == "ask" || action == "deny" || action == "allow");
}

Result<RealtimeSelection, std::string> realtime_selection(std::uint32_t zone, std::uint64_t appIdentityId,
                                                          std::optional<bool> connections,
                                                          std::optional<std::uint32_t> latest) {
  using Outcome = Result<RealtimeSelection, std::string>;
  if (zone > 2) return Outcome::Fail(kInvalidTrafficZone);
  RealtimeSelection selection{zone, appIdentityId, appIdentityId != 0 || connections.value_or(false),
                              latest.value_or(0)};
  if (selection.latest > kMaxRealtimeLatest || (selection.latest != 0 && !selection.connections)) {
    return Outcome::Fail(kInvalidRealtimeSelection);
  }
  return Outcome::Ok(selection);
}

bool is_app_metadata_selection(const std::vector<std::uint64_t>& appIds) {
  if (appIds.empty() || appIds.size() > kMaxAppMetadataIds) return false;
  constexpr auto kMaxId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const std::uint64_t id : appIds) {
    if (id == 0 || id > kMaxId) return false;
  }
  return true;
}

bool is_router_request(std::string_view operation, std::string_view requestJson) {
  constexpr std::array<std::string_view, 7> kOperations = {"check",     "status",    "accept",           "forget",
                                                            "configure", "detection", "mac_notifications"};
  bool known = false;
  for (const std::string_view name : kOperations) known = known || operation == name;
  return known && requestJson.size() <= kMaxRouterRequestBytes;
}

Result<std::string, std::string> try_hard_discovery_body(std::optional<std::uint32_t> maxHosts,
                                                         std::optional<std::uint32_t> timeoutMs,
                                                         const std::optional<std::string>& startAddress,
                                                         const std::optional<std::string>& endAddress) {
  using Outcome = Result<std::string, std::string>;
  if (maxHosts.value_or(0) > kTryHardMaxHosts || timeoutMs.value_or(0) > kTryHardMaxProbeTimeoutMs) {
    return Outcome::Fail(kTryHardLimitsExceeded);
  }
  BodyWriter body;
  if (maxHosts) body.unsigned_integer("maxHosts", *maxHosts);
  if (timeoutMs) body.unsigned_integer("probeTimeoutMs", *timeoutMs);
  if (startAddress) body.text("startAddress", *startAddress);
  if (endAddress) body.text("endAddress", *endAddress);
  return Outcome::Ok(body.finish());
}

}  // namespace quill::ui_lib::commands
