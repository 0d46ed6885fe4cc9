#include "common/layer_kinds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace quill {
namespace {

// The run-time ids of the discard layers, IPv4 then IPv6.
const struct {
  std::string_view name;
  std::vector<std::uint32_t> ids;
} kKinds[] = {
    {"inboundTransport", {13, 15}},
    {"aleAuthRecvAccept", {45, 47}},
    {"aleAuthConnect", {49, 51}},
};

TEST(LayerKinds, NamesAndIdsMapBothWays) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(LayerIdsForKind(kind.name), kind.ids);
    for (const std::uint32_t id : kind.ids) EXPECT_EQ(LayerKindName(id), kind.name);
  }
}

TEST(LayerKinds, OtherIdsAndNamesAreUnknown) {
  for (const std::uint32_t id : {0u, 12u, 14u, 16u, 44u, 46u, 48u, 50u, 52u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(LayerKindName(id), "unknown");
  }
  for (const std::string_view name : {"AleAuthConnect", "aleauthconnect", "aleAuthConnect ", "", "unknown"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(LayerIdsForKind(name).empty());
  }
}

}  // namespace
}  // namespace quill
