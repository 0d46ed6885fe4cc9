#include "requests/discard_window.h"

#include <algorithm>

#include "common/request_json.h"

namespace quill {

std::int32_t ReadDiscardWindowSeconds(std::string_view json) {
  constexpr std::int64_t kDefault = 86400;
  constexpr std::int64_t kMin = 300;
  constexpr std::int64_t kMax = 172800;
  return static_cast<std::int32_t>(std::clamp(ReadJsonInt64(json, "windowSeconds").value_or(kDefault), kMin, kMax));
}

}  // namespace quill
