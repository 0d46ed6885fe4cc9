#include "platform/system_components.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace quill::platform {
namespace {

struct Library {
  std::u16string_view name;
  std::vector<std::string_view> functions;
};

const std::vector<Library>& Libraries() {
  static const std::vector<Library> libraries = {
      {u"shlwapi.dll", {"SHLoadIndirectString"}},
      {u"wintrust.dll",
       {"CryptCATAdminAcquireContext", "CryptCATAdminAcquireContext2", "CryptCATAdminCalcHashFromFileHandle",
        "CryptCATAdminCalcHashFromFileHandle2", "CryptCATAdminEnumCatalogFromHash", "CryptCATCatalogInfoFromContext",
        "CryptCATAdminReleaseCatalogContext", "CryptCATAdminReleaseContext", "WTHelperProvDataFromStateData",
        "WTHelperGetProvSignerFromChain"}},
      {u"api-ms-win-net-isolation-l1-1-0.dll",
       {"NetworkIsolationEnumAppContainers", "NetworkIsolationFreeAppContainers"}},
      {u"FirewallAPI.dll", {"NetworkIsolationEnumAppContainers", "NetworkIsolationFreeAppContainers"}},
  };
  return libraries;
}

std::mutex& HiddenMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::pair<std::u16string, std::string>>& Hidden() {
  static std::vector<std::pair<std::u16string, std::string>> hidden;
  return hidden;
}

bool IsHidden(std::u16string_view library, std::string_view function) {
  std::lock_guard lock(HiddenMutex());
  return std::any_of(Hidden().begin(), Hidden().end(), [&](const auto& entry) {
    return EqualsOrdinalIgnoreCase(entry.first, library) && (entry.second.empty() || entry.second == function);
  });
}

const Library* FindLibrary(std::u16string_view name) {
  for (const Library& library : Libraries()) {
    if (EqualsOrdinalIgnoreCase(library.name, name)) return &library;
  }
  return nullptr;
}

}  // namespace

Win32Error SystemLibrary::Load(std::u16string_view name, SystemLibrary& out) {
  const Library* library = FindLibrary(name);
  if (library == nullptr || IsHidden(name, {})) return ERROR_MOD_NOT_FOUND;
  out.name_ = library->name;
  return ERROR_SUCCESS;
}

bool SystemLibrary::HasFunction(std::string_view function) const {
  const Library* library = FindLibrary(name_);
  if (library == nullptr || IsHidden(name_, function)) return false;
  return std::find(library->functions.begin(), library->functions.end(), function) != library->functions.end();
}

ScopedMissingSystemComponent::ScopedMissingSystemComponent(std::u16string_view library, std::string_view function)
    : library_(library), function_(function) {
  std::lock_guard lock(HiddenMutex());
  Hidden().emplace_back(library_, function_);
}

ScopedMissingSystemComponent::~ScopedMissingSystemComponent() {
  std::lock_guard lock(HiddenMutex());
  auto& hidden = Hidden();
  const auto found = std::find(hidden.rbegin(), hidden.rend(), std::make_pair(library_, function_));
  if (found != hidden.rend()) hidden.erase(std::next(found).base());
}

}  // namespace quill::platform
