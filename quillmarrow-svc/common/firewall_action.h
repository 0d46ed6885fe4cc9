// The stored decision of one direction (FirewallAction); allow and deny
// use the same numbers as the driver's verdicts.
#pragma once

#include <cstdint>

namespace quill {

inline constexpr std::int32_t kFwActionNone = 0;
inline constexpr std::int32_t kFwActionAllow = 1;
inline constexpr std::int32_t kFwActionDeny = 2;
inline constexpr std::int32_t kFwActionAsk = 3;

}  // namespace quill
