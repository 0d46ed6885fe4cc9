#include "platform/security_descriptor.h"

#include <algorithm>

namespace quill::platform {

namespace {

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kAclHeaderSize = 8;
constexpr std::size_t kAceHeaderSize = 8;  // type, flags, size, mask
constexpr std::uint8_t kAclRevision = 2;

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
}
std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[at + i];
  return v;
}

}  // namespace

std::vector<std::uint8_t> BuildSelfRelativeSecurityDescriptor(std::span<const ExplicitAccessEntry> entries) {
  std::vector<const ExplicitAccessEntry*> ordered;
  for (const auto& e : entries) ordered.push_back(&e);
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const ExplicitAccessEntry* e) { return e->mode == AccessMode::Deny; });
  std::size_t aclSize = kAclHeaderSize;
  for (const auto* e : ordered) aclSize += kAceHeaderSize + e->trustee.Bytes().size();
  std::vector<std::uint8_t> out(kHeaderSize + aclSize, 0);
  out[0] = 1;
  Put16(out, 2, SE_SELF_RELATIVE | SE_DACL_PRESENT);
  Put32(out, 16, kHeaderSize);
  std::size_t acl = kHeaderSize;
  out[acl] = kAclRevision;
  Put16(out, acl + 2, static_cast<std::uint16_t>(aclSize));
  Put16(out, acl + 4, static_cast<std::uint16_t>(ordered.size()));
  std::size_t at = acl + kAclHeaderSize;
  for (const auto* e : ordered) {
    auto sid = e->trustee.Bytes();
    out[at] = e->mode == AccessMode::Deny ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE;
    Put16(out, at + 2, static_cast<std::uint16_t>(kAceHeaderSize + sid.size()));
    Put32(out, at + 4, e->mask);
    std::copy(sid.begin(), sid.end(), out.begin() + static_cast<std::ptrdiff_t>(at + kAceHeaderSize));
    at += kAceHeaderSize + sid.size();
  }
  return out;
}

std::optional<bool> AccessCheckSecurityDescriptor(std::span<const std::uint8_t> sd, std::span<const SidView> sids,
                                                  std::uint32_t desired) {
  if (sd.size() < kHeaderSize || sd[0] != 1) return std::nullopt;
  const std::uint16_t control = Get16(sd, 2);
  if ((control & SE_SELF_RELATIVE) == 0) return std::nullopt;
  const std::uint32_t daclOffset = Get32(sd, 16);
  if ((control & SE_DACL_PRESENT) == 0 || daclOffset == 0) return true;
  if (daclOffset > sd.size() || sd.size() - daclOffset < kAclHeaderSize) return std::nullopt;
  auto acl = sd.subspan(daclOffset);
  if (acl[0] != kAclRevision && acl[0] != 4) return std::nullopt;
  const std::uint16_t aclSize = Get16(acl, 2);
  if (aclSize < kAclHeaderSize || aclSize > acl.size()) return std::nullopt;
  acl = acl.first(aclSize);
  std::uint32_t granted = 0;
  std::optional<bool> verdict;
  std::size_t at = kAclHeaderSize;
  for (std::uint16_t n = Get16(acl, 4); n > 0; --n) {
    if (acl.size() - at < kAceHeaderSize) return std::nullopt;
    const std::uint16_t aceSize = Get16(acl, at + 2);
    if (aceSize < kAceHeaderSize + SID_HEADER_SIZE || aceSize > acl.size() - at) return std::nullopt;
    auto sidBytes = acl.subspan(at + kAceHeaderSize, aceSize - kAceHeaderSize);
    auto sid = Sid::FromBinary(sidBytes.first(std::min<std::size_t>(sidBytes.size(), SID_HEADER_SIZE + 4 * sidBytes[1])));
    if (!sid) return std::nullopt;
    const std::uint8_t type = acl[at];
    const std::uint32_t mask = Get32(acl, at + 4);
    at += aceSize;
    if (verdict) continue;  // decided; the rest is still checked for form
    const bool held = std::any_of(sids.begin(), sids.end(), [&](SidView s) { return s.IsValid() && s == sid->View(); });
    if (!held) continue;
    if (type == ACCESS_DENIED_ACE_TYPE && (mask & desired & ~granted) != 0) verdict = false;
    if (type == ACCESS_ALLOWED_ACE_TYPE) granted |= mask & desired;
    if (!verdict && (granted & desired) == desired && desired != 0) verdict = true;
  }
  if (verdict) return verdict;
  return desired == 0;
}

}  // namespace quill::platform
