// The "zone" of the connection statistics requests: the internet unless
// the request names the whole machine or the local network.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quill {

// "all" gives no zone, "localNetwork" zone 0, any other text zone 1.
inline std::optional<std::int32_t> ReportZoneOf(std::string_view text) {
  if (text == "all") return std::nullopt;
  if (text == "localNetwork") return 0;
  return 1;
}

// The text a reply echoes for a zone of ReportZoneOf.
inline std::string_view ReportZoneText(std::optional<std::int32_t> zone) {
  if (!zone) return "all";
  return *zone == 0 ? "localNetwork" : "internet";
}

}  // namespace quill
