// The machine's user profiles as the clean-up sees them: the sub-keys of
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList, each a SID
// with its ProfileImagePath.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill {

inline constexpr std::u16string_view kProfileListKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

struct UserProfile {
  std::u16string sid;
  std::u16string folder;
};

// The profiles in enumeration order; an enumeration error is returned and
// `profiles` is then not to be used. A sub-key without a usable folder is
// skipped.
platform::Win32Error EnumerateUserProfiles(std::vector<UserProfile>& profiles);

// The ProfileImagePath of one profile key (REG_SZ or REG_EXPAND_SZ,
// environment references expanded), lexically normalised; nothing when it is
// missing, empty or not absolute (C:\..., C:/..., \\server\share\...).
std::optional<std::u16string> ReadProfileImagePath(std::u16string_view profileKey);

}  // namespace quill
