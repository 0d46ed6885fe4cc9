// For the platform's own use: the walk of a host path without following links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

// Opens the folder that holds the last component of an absolute host path,
// walking from "/" one component at a time with O_NOFOLLOW, and gives that
// last component. ERROR_CANT_RESOLVE_FILENAME when a folder on the way is a
// link, the errno's error otherwise. The caller closes `parentFd`.
Win32Error OpenParentWithoutFollowing(const std::string& hostPath, int& parentFd,
                                      std::string& lastComponent);

}  // namespace quill::platform
