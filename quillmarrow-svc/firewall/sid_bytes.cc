#include "firewall/sid_bytes.h"

#include <array>
#include <cstring>

#include "platform/sid.h"

namespace quill {

std::u16string SidBytesToString(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < platform::SID_HEADER_SIZE || bytes.size() > platform::SECURITY_MAX_SID_SIZE) return {};
  const std::size_t count = bytes[1];
  if (count > platform::SID_MAX_SUB_AUTHORITIES || bytes.size() != platform::SID_HEADER_SIZE + 4 * count) return {};
  std::array<std::uint8_t, platform::SECURITY_MAX_SID_SIZE> copy{};
  std::memcpy(copy.data(), bytes.data(), bytes.size());
  const platform::SidView sid(copy.data());
  if (!sid.IsValid()) return {};
  return platform::SidToText(sid).value_or(std::u16string());
}

}  // namespace quill
