#include "platform/power.h"

#include <atomic>
#include <cstring>

namespace quill::platform {
namespace {

std::atomic<bool> connected_standby{false};

}  // namespace

bool SystemHasConnectedStandby() { return connected_standby.load(); }

ScopedConnectedStandby::ScopedConnectedStandby(bool value) : previous_(connected_standby.exchange(value)) {}

ScopedConnectedStandby::~ScopedConnectedStandby() { connected_standby.store(previous_); }

std::vector<std::uint8_t> EncodePowerSetting(const Guid& setting,
                                             std::span<const std::uint8_t> data) {
  constexpr std::size_t kHeader = offsetof(PowerBroadcastSetting, data);
  std::vector<std::uint8_t> block(kHeader + data.size());
  const auto length = static_cast<std::uint32_t>(data.size());
  std::memcpy(block.data(), &setting, sizeof setting);
  std::memcpy(block.data() + offsetof(PowerBroadcastSetting, dataLength), &length, sizeof length);
  if (!data.empty()) std::memcpy(block.data() + kHeader, data.data(), data.size());
  return block;
}

}  // namespace quill::platform
