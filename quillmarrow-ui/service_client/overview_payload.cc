#include "service_client/overview_payload.h"

#include <cstring>

#include "realtime/little_endian.h"

namespace quill::ui_lib::service_client {
namespace {

constexpr std::size_t kHeaderSize = 80;
constexpr std::size_t kMaxPayload = 1048576;
constexpr std::uint32_t kMaxSamples = 300;
constexpr std::uint32_t kChartData = 0x1;

bool IsWellFormed(std::span<const std::uint8_t> payload) {
  const std::uint8_t* bytes = payload.data();
  const auto flags = LoadLe<std::uint32_t>(bytes, 16);
  const auto samples = LoadLe<std::uint32_t>(bytes, 20);
  const auto firstSecond = LoadLe<std::uint64_t>(bytes, 40);
  const bool chartRule = (flags & kChartData) != 0 ? (samples == 0) == (firstSecond == 0)
                                                   : flags == 0 && samples == 0 && firstSecond == 0;
  return std::memcmp(bytes, "QMOV", 4) == 0 && LoadLe<std::uint32_t>(bytes, 4) == 1 &&
         LoadLe<std::uint16_t>(bytes, 8) == kHeaderSize && LoadLe<std::uint16_t>(bytes, 10) == 4 &&
         LoadLe<std::uint32_t>(bytes, 12) == payload.size() && flags <= 3 && samples <= kMaxSamples &&
         payload.size() == kHeaderSize + 32 * static_cast<std::size_t>(samples) &&
         LoadLe<std::uint32_t>(bytes, 24) == 1 && LoadLe<std::uint32_t>(bytes, 28) == 0 && chartRule;
}

}  // namespace

std::optional<IoError> validate_overview_payload(std::span<const std::uint8_t> payload) {
  if (payload.size() < kHeaderSize || payload.size() > kMaxPayload) {
    return MakeIoError(IoErrorKind::InvalidData, "invalid Overview traffic payload size");
  }
  if (!IsWellFormed(payload)) return MakeIoError(IoErrorKind::InvalidData, "invalid Overview traffic payload");
  return std::nullopt;
}

}  // namespace quill::ui_lib::service_client
