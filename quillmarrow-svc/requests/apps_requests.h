// The "apps" requests that need no firewall state: new applications and
// their acknowledgement, the full metadata refresh and icons. On the asking
// session's reader thread; validation failures throw std::invalid_argument
// with the reply's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

class ServiceRuntime;

// The six default tokens, or "app:" digits ":" digits; never a token with
// "..", "\" or "/".
bool IsValidIconToken(std::string_view token);

// Decimal ids joined by ',' without blanks.
std::string JoinInt64List(const std::vector<std::int64_t>& ids);

std::string HandleAppsGetNew(ServiceRuntime& runtime);
std::string HandleAppsAcknowledge(ServiceRuntime& runtime, std::string_view json);
std::string HandleAppsRefreshMetadata(ServiceRuntime& runtime);
// The data URL text itself, not JSON.
std::string HandleAppsGetIcon(ServiceRuntime& runtime, std::string_view json);

}  // namespace quill
