#include "requests/security_display_context.h"

#include <algorithm>

#include "common/reply_format.h"

namespace quill {

std::uint32_t AddressLengthOf(std::int32_t family) {
  if (family == 4) return 4;
  if (family == 6) return 16;
  return 0;
}

bool HasNetworkSubject(const LocalSecurityEventRecord& event) {
  return event.hasIpAddr && AddressLengthOf(event.addressFamily) > 0;
}

std::span<const std::uint8_t> EventAddress(const LocalSecurityEventRecord& event) {
  return std::span<const std::uint8_t>(event.ipAddr.data(), HasNetworkSubject(event) ? AddressLengthOf(event.addressFamily) : 0);
}

std::span<const std::uint8_t> EventMac(const LocalSecurityEventRecord& event) {
  return std::span<const std::uint8_t>(event.macAddr.data(), std::min<std::size_t>(event.macLength, 32));
}

std::span<const std::uint8_t> EventPriorMac(const LocalSecurityEventRecord& event) {
  return std::span<const std::uint8_t>(event.priorMacAddr.data(), std::min<std::size_t>(event.priorMacLength, 32));
}

SecurityEventDisplayContext ProbeDisplayContext(const LocalSecurityEventRecord& event, const ProbeSourceFacts& facts) {
  SecurityEventDisplayContext context;
  if (!facts.deviceName.empty()) {
    context.name = facts.deviceName;
    context.nameSource = facts.recordedDevice ? "recordedDevice" : "inventoryAddress";
  } else if (!facts.bestName.empty()) {
    context.name = facts.bestName;
    context.nameSource = "observedHostname";
  }
  if (event.macLength > 0) {
    context.mac = FormatMacAddress(EventMac(event));
    context.macSource = "event";
  } else if (!facts.stableMac.empty()) {
    context.mac = facts.stableMac;
    context.macSource = "stableBinding";
  }
  return context;
}

}  // namespace quill
