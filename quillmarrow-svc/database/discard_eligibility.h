// The condition that makes a discard count for the security detections: an
// inbound, non-loopback event from the local network or from the shared
// address space 100.64.0.0/10 (also as an IPv4-mapped IPv6 address).
#pragma once

namespace quill {

#define QUILL_ELIGIBLE_DISCARD(p)                                                                              \
  "(" p "direction = 0 AND (" p "flags & 2) = 0 AND (" p "zone = 0 OR (" p "addressFamily = 4 AND length(" p \
  "remoteAddr) = 4 AND " p "remoteAddr BETWEEN x'64400000' AND x'647fffff') OR (" p                          \
  "addressFamily = 6 AND length(" p "remoteAddr) = 16 AND " p                                                \
  "remoteAddr BETWEEN x'00000000000000000000ffff64400000' AND x'00000000000000000000ffff647fffff')))"

// Over the columns of discardEvents, unqualified and as alias e.
inline constexpr char kEligibleDiscard[] = QUILL_ELIGIBLE_DISCARD("");
inline constexpr char kEligibleDiscardE[] = QUILL_ELIGIBLE_DISCARD("e.");

#undef QUILL_ELIGIBLE_DISCARD

}  // namespace quill
