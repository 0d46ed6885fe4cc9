#pragma once

// The kinds of the filtering platform's discard layers as the replies name
// them, and back. Each kind has an IPv4 and an IPv6 run-time layer id.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quill {

// "inboundTransport" (13, 15), "aleAuthRecvAccept" (45, 47),
// "aleAuthConnect" (49, 51), "unknown" for any other id.
std::string_view LayerKindName(std::uint32_t layerId);

// The IPv4 and the IPv6 id of a kind name (exact, case-sensitive); empty for
// any other name.
std::vector<std::uint32_t> LayerIdsForKind(std::string_view name);

}  // namespace quill
