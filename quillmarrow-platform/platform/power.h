// Power broadcasts as a service's control handler receives them with a
// SERVICE_CONTROL_POWEREVENT control: the event type, and for a power-setting
// change the setting block (POWERBROADCAST_SETTING) as event data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/guid.h"

namespace quill::platform {

// Event types of a power event (the WM_POWERBROADCAST values).
inline constexpr std::uint32_t PBT_APMSUSPEND = 0x0004;
inline constexpr std::uint32_t PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr std::uint32_t PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr std::uint32_t PBT_APMRESUMEAUTOMATIC = 0x0012;
inline constexpr std::uint32_t PBT_POWERSETTINGCHANGE = 0x8013;

// The display state of the console session: data word 0 off, 1 on, 2 dimmed.
inline constexpr Guid GUID_CONSOLE_DISPLAY_STATE{
    0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};

// POWERBROADCAST_SETTING: the setting, the data length in bytes, then the
// data. The event data of PBT_POWERSETTINGCHANGE points at this header,
// followed by dataLength bytes.
struct PowerBroadcastSetting {
  Guid powerSetting;
  std::uint32_t dataLength = 0;
  std::uint8_t data[1] = {};
};
static_assert(offsetof(PowerBroadcastSetting, dataLength) == 16);
static_assert(offsetof(PowerBroadcastSetting, data) == 20);

// The event data of a power-setting change: the PowerBroadcastSetting header
// followed by the data bytes (the data field's one byte is part of the data).
std::vector<std::uint8_t> EncodePowerSetting(const Guid& setting,
                                             std::span<const std::uint8_t> data);

// GetPwrCapabilities' AoAc: whether the machine has connected standby
// (Modern Standby). Simulated: false unless a ScopedConnectedStandby says
// otherwise. Any thread.
bool SystemHasConnectedStandby();

// Makes SystemHasConnectedStandby answer `value` for the object's lifetime.
class ScopedConnectedStandby {
 public:
  explicit ScopedConnectedStandby(bool value);
  ~ScopedConnectedStandby();
  ScopedConnectedStandby(const ScopedConnectedStandby&) = delete;
  ScopedConnectedStandby& operator=(const ScopedConnectedStandby&) = delete;

 private:
  bool previous_;
};

}  // namespace quill::platform
