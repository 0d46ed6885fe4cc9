#include "appinfo/app_container_cache.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/package_manager.h"
#include "platform/system_components.h"

namespace quill {
namespace {

constexpr std::chrono::seconds kUnknownSidReload{60};
constexpr std::chrono::seconds kKnownSidReload{900};

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::u16string, AppContainerInfo> containers;
  std::chrono::steady_clock::time_point reloaded{};
  bool loaded = false;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

bool LoadIsolationLibrary(platform::SystemLibrary& library) {
  for (std::u16string_view name : {u"api-ms-win-net-isolation-l1-1-0.dll", u"FirewallAPI.dll"}) {
    if (platform::SystemLibrary::Load(name, library) == platform::ERROR_SUCCESS) {
      return library.HasFunction("NetworkIsolationEnumAppContainers") &&
             library.HasFunction("NetworkIsolationFreeAppContainers");
    }
  }
  return false;
}

void ReloadAppContainers(Cache& cache) {
  platform::SystemLibrary library;
  if (!LoadIsolationLibrary(library)) return;
  std::vector<platform::AppContainerEntry> entries;
  if (platform::EnumAppContainers(entries) != platform::ERROR_SUCCESS) return;
  std::unordered_map<std::u16string, AppContainerInfo> containers;
  for (platform::AppContainerEntry& entry : entries) {
    if (entry.appContainerSid.empty()) continue;
    std::erase_if(entry.binaries, [](const std::u16string& binary) { return binary.empty(); });
    containers.emplace(entry.appContainerSid,
                       AppContainerInfo{entry.displayName, entry.description, entry.appContainerName,
                                        entry.packageFullName, entry.userSid, entry.workingDirectory,
                                        std::move(entry.binaries)});
  }
  cache.containers = std::move(containers);
}

}  // namespace

std::optional<AppContainerInfo> LookupAppContainer(std::u16string_view packageSid) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  const std::u16string key(packageSid);
  const auto now = platform::ClockSource::Current().SteadyNow();
  const bool known = cache.containers.contains(key);
  const auto age = now - cache.reloaded;
  if (!cache.loaded || (known && age >= kKnownSidReload) || (!known && age >= kUnknownSidReload)) {
    cache.reloaded = now;
    cache.loaded = true;
    ReloadAppContainers(cache);
  }
  const auto found = cache.containers.find(key);
  if (found == cache.containers.end()) return std::nullopt;
  return found->second;
}

void ResetAppContainerCacheForTesting() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.containers.clear();
  cache.loaded = false;
}

}  // namespace quill
