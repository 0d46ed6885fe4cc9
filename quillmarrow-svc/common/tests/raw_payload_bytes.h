// A reply's raw payload in one piece, as the frame carries it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/raw_payload.h"

namespace quill::testing {

inline std::vector<std::uint8_t> JoinedBytes(const RawPayload& payload) {
  std::vector<std::uint8_t> bytes(payload.Head().begin(), payload.Head().end());
  bytes.insert(bytes.end(), payload.Tail().begin(), payload.Tail().end());
  return bytes;
}

}  // namespace quill::testing
