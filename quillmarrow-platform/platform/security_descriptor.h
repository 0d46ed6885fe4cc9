// Self-relative security descriptors in the platform's binary layout, with a
// discretionary ACL of access-allowed and access-denied entries: building one
// from explicit access entries (SetEntriesInAclW + MakeSelfRelativeSD) and the
// access check of a token's SIDs against it (AccessCheck).
//
// Layout: revision 1, a zero byte, 16-bit control (SE_SELF_RELATIVE |
// SE_DACL_PRESENT), then 32-bit offsets of owner, group, SACL and DACL (0 for
// none). ACL: revision 2, zero, 16-bit size, 16-bit entry count, 16-bit zero.
// Entry: type (0 allowed, 1 denied), flags, 16-bit size, 32-bit mask, SID.
// All numbers little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/sid.h"

namespace quill::platform {

inline constexpr std::uint16_t SE_DACL_PRESENT = 0x0004;
inline constexpr std::uint16_t SE_SELF_RELATIVE = 0x8000;
inline constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr std::uint8_t ACCESS_DENIED_ACE_TYPE = 1;

enum class AccessMode { Grant, Deny };

// EXPLICIT_ACCESS with a trustee given by SID and no inheritance.
struct ExplicitAccessEntry {
  AccessMode mode = AccessMode::Grant;
  std::uint32_t mask = 0;
  Sid trustee;
};

// A descriptor without owner, group or SACL whose DACL holds the entries,
// the denying ones first (the canonical order SetEntriesInAclW keeps).
std::vector<std::uint8_t> BuildSelfRelativeSecurityDescriptor(std::span<const ExplicitAccessEntry> entries);

// Whether the SIDs may have every right of `desired`: walks the DACL in
// order; a denying entry for one of the SIDs that names a right still wanted
// refuses, allowing entries add their rights. A descriptor without a DACL
// grants everything. Nothing for bytes that are not a well-formed
// self-relative descriptor (sizes, offsets, revisions, SIDs).
std::optional<bool> AccessCheckSecurityDescriptor(std::span<const std::uint8_t> descriptor,
                                                  std::span<const SidView> sids, std::uint32_t desired);

}  // namespace quill::platform
