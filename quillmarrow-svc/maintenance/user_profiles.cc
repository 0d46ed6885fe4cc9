#include "maintenance/user_profiles.h"

#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/windows_path.h"

namespace quill {

platform::Win32Error EnumerateUserProfiles(std::vector<UserProfile>& profiles) {
  auto& registry = platform::Registry::Machine();
  constexpr auto kMachine = platform::RegistryRoot::LocalMachine;
  if (const platform::Win32Error error = registry.OpenKey(kMachine, kProfileListKey); error != 0) return error;
  for (std::uint32_t index = 0;; ++index) {
    std::u16string sid;
    const platform::Win32Error error = registry.EnumSubKey(kMachine, kProfileListKey, index, sid);
    if (error == platform::ERROR_NO_MORE_ITEMS) return platform::ERROR_SUCCESS;
    if (error != platform::ERROR_SUCCESS) return error;
    const std::u16string key = std::u16string(kProfileListKey) + u"\\" + sid;
    if (registry.OpenKey(kMachine, key) != platform::ERROR_SUCCESS) continue;
    if (auto folder = ReadProfileImagePath(key)) profiles.push_back({std::move(sid), std::move(*folder)});
  }
}

std::optional<std::u16string> ReadProfileImagePath(std::u16string_view profileKey) {
  platform::RegistryValue value;
  if (platform::Registry::Machine().GetValue(platform::RegistryRoot::LocalMachine, profileKey, u"ProfileImagePath",
                                             value) != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (value.type != platform::REG_SZ && value.type != platform::REG_EXPAND_SZ) return std::nullopt;
  const std::u16string path = platform::ExpandEnvironmentStrings(value.text);
  if (path.empty() || !platform::IsAbsoluteWindowsPath(path)) return std::nullopt;
  return platform::LexicallyNormalWindowsPath(path);
}

}  // namespace quill
