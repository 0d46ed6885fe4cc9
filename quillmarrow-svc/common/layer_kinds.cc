#include "common/layer_kinds.h"

#include <array>

namespace quill {
namespace {

struct LayerKind {
  std::string_view name;
  std::uint32_t ipv4LayerId;
  std::uint32_t ipv6LayerId;
};

// Run-time ids of the discard layers: inbound transport, ALE receive/accept
// and ALE connect, each IPv4 then IPv6.
constexpr std::array<LayerKind, 3> kLayerKinds{{
    {"inboundTransport", 13, 15},
    {"aleAuthRecvAccept", 45, 47},
    {"aleAuthConnect", 49, 51},
}};

}  // namespace

std::string_view LayerKindName(std::uint32_t layerId) {
  for (const LayerKind& kind : kLayerKinds) {
    if (layerId == kind.ipv4LayerId || layerId == kind.ipv6LayerId) return kind.name;
  }
  return "unknown";
}

std::vector<std::uint32_t> LayerIdsForKind(std::string_view name) {
  for (const LayerKind& kind : kLayerKinds) {
    if (name == kind.name) return {kind.ipv4LayerId, kind.ipv6LayerId};
  }
  return {};
}

}  // namespace quill
