#include "router/ssh_host_key_blob.h"

#include <algorithm>

#include "router/key_fingerprint.h"

namespace quill {

namespace {

constexpr std::uint32_t kMaxKeyNameBytes = 128;

}  // namespace

std::optional<std::string> SshHostKeyName(std::span<const std::uint8_t> blob) {
  if (blob.size() < 4 || blob.size() > kRouterProbeInputLimit) return std::nullopt;
  const std::uint32_t length = (std::uint32_t{blob[0]} << 24) | (std::uint32_t{blob[1]} << 16) |
                               (std::uint32_t{blob[2]} << 8) | blob[3];
  if (length < 1 || length > kMaxKeyNameBytes || blob.size() - 4 < length) return std::nullopt;
  const std::span<const std::uint8_t> name = blob.subspan(4, length);
  if (!std::all_of(name.begin(), name.end(), [](std::uint8_t c) { return c >= 33 && c <= 126; })) return std::nullopt;
  return std::string(name.begin(), name.end());
}

}  // namespace quill
