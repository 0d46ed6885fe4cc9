// One noise rule as the matcher and the noise handlers use it; AppDb keeps the
// enabled ones as one shared, immutable list ordered by id.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

struct NoisePattern {
  std::int64_t id = 0;
  std::string source;
  std::string builtinKey;  // empty for added rules
  std::string label;
  std::string description;
  bool enabled = true;
  // -1 means any value.
  std::int32_t direction = -1;
  std::int32_t zone = -1;
  std::int32_t addressFamily = -1;
  std::int32_t protocol = -1;
  std::int32_t localPortMin = -1;
  std::int32_t localPortMax = -1;
  std::int32_t remotePortMin = -1;
  std::int32_t remotePortMax = -1;
  // 0 any, 1 multicast, 2 broadcast, 3 link-local.
  std::int32_t localAddrClass = 0;
  std::int32_t remoteAddrClass = 0;
  std::int64_t createdAt = 0;  // Unix seconds
};

}  // namespace quill
