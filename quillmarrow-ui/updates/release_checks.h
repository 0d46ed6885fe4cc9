// The checks every release and address passes before the program opens or
// downloads it. Each returns its result or the first failure as one
// user-facing sentence; nothing is logged. Pure; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pipe_io/result.h"
#include "updates/update_records.h"
#include "updates/web_url.h"

namespace quill::ui_lib::updates {

struct ReleaseVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const ReleaseVersion&) const = default;
};

// Exactly three dot-separated ASCII numbers without leading zeros, each
// within 32 bits.
Result<ReleaseVersion, std::string> parse_version(std::string_view text);

// Version, channel (`expectedBeta` against isBeta), date, description,
// release-notes address and both installer addresses, in that order.
// Nothing on success.
std::optional<std::string> validate_release(const UpdateRelease& release, bool expectedBeta);

// An https address on the trusted download host, without port, user,
// password, query or fragment, whose last segment is a plain .exe name.
std::optional<std::string> validate_installer_url(const WebUrl& url);

}  // namespace quill::ui_lib::updates
