// The AppContainers Windows knows, by their SID, cached for the process:
// reloaded at most once a minute for an unknown SID and every 15 minutes
// for a known one; a failed reload keeps the old contents. Thread-safe: one
// mutex, held during a reload too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

struct AppContainerInfo {
  std::u16string displayName;
  std::u16string description;
  std::u16string appContainerName;
  std::u16string packageFullName;
  std::u16string userSid;
  std::u16string workingDirectory;
  std::vector<std::u16string> binaries;
};

// A copy of the SID's container (exact, case-sensitive text), or nothing.
std::optional<AppContainerInfo> LookupAppContainer(std::u16string_view packageSid);

// For tests: forgets the cache, so the next lookup reloads.
void ResetAppContainerCacheForTesting();

}  // namespace quill
