#include "common/port_service_registry.h"

#include <algorithm>
#include <span>

#include "common/port_service_table.h"

namespace quill {
namespace {

constexpr std::int32_t kTcp = 6;
constexpr std::int32_t kUdp = 17;

std::string_view TextAt(std::uint16_t index) {
  return std::string_view(kPortServiceTexts + kPortServiceTextOffsets[index]);
}

}  // namespace

PortService LookupPortService(std::int32_t protocol, std::int32_t port) {
  if ((protocol != kTcp && protocol != kUdp) || port < 0 || port > 0xFFFF) return {};
  const auto key = (static_cast<std::uint32_t>(protocol) << 16) | static_cast<std::uint32_t>(port);
  const std::span entries(kPortServiceEntries, kPortServiceEntryCount);
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const PortServiceEntry& entry, std::uint32_t wanted) { return entry.key < wanted; });
  if (it == entries.end() || it->key != key) return {};
  return {true, TextAt(it->name), TextAt(it->description), TextAt(it->transport)};
}

}  // namespace quill
