// The words the filter catalog's tests share: the engine's time unit and two
// filter keys.
#pragma once

#include <cstdint>
#include <string>

namespace quill::testing {

inline constexpr std::uint64_t kSecond = 10'000'000;  // in 100-ns units
inline const std::string kKeyA = "{11111111-2222-3333-4444-555555555555}";
inline const std::string kKeyB = "{66666666-7777-8888-9999-AAAAAAAAAAAA}";

}  // namespace quill::testing
