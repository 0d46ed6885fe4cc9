// Request bodies the native side writes by hand: escaped texts for compact
// JSON, and the body of "dns.lookup_ip_names".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pipe_io/result.h"

namespace quill::ui_lib {

inline constexpr char kInvalidAddressNameSelection[] = "Invalid address name selection";

// One address the frontend wants names for, with the window (Unix seconds)
// in which it was seen.
struct IpNameSubject {
  std::string ip;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;

  // {"firstSeen":..,"ip":..,"lastSeen":..}
  std::string to_json() const;
  bool operator==(const IpNameSubject&) const = default;
};

// The subjects of a command argument (JSON text): an array whose elements
// are objects {"ip","firstSeen","lastSeen"} (each key once, other keys
// ignored) or arrays [ip, firstSeen, lastSeen]. The first element that does
// not fit fails with the reader's description.
Result<std::vector<IpNameSubject>, std::string> read_ip_name_subjects(std::string_view json);

namespace service_client {

// `text` as the body of a JSON string, without the quotes: \" \\ \b \t \n
// \f \r, \u00xx for other control characters, everything else unchanged.
std::string escape_json_string(std::string_view text);

// {"items":[{"firstSeen":..,"ip":..,"lastSeen":..},...]} in compact form, or
// kInvalidAddressNameSelection for no subjects, more than 256, or an ip that
// is no address text.
Result<std::string, std::string> ip_name_lookup_body(const std::vector<IpNameSubject>& subjects);

}  // namespace service_client
}  // namespace quill::ui_lib
