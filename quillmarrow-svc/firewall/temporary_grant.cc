#include "firewall/temporary_grant.h"

#include <array>
#include <utility>

namespace quill {
namespace {

constexpr std::array<std::pair<std::string_view, std::int64_t>, 7> kDurationLadder{{
    {"5m", 300}, {"1h", 3600}, {"15m", 900}, {"30m", 1800}, {"3h", 10800}, {"6h", 21600}, {"12h", 43200},
}};

}  // namespace

std::optional<std::int64_t> TemporaryDurationSeconds(std::string_view label) {
  for (const auto& [text, seconds] : kDurationLadder) {
    if (text == label) return seconds;
  }
  return std::nullopt;
}

}  // namespace quill
