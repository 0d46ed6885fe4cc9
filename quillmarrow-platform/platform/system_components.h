// Optional system components: LoadLibraryExW(LOAD_LIBRARY_SEARCH_SYSTEM32)
// of a library by name and GetProcAddress of its functions, for the callers
// that load a component at each use and carry on without it.
//
// Simulated: the platform provides these libraries and functions:
//   shlwapi.dll     SHLoadIndirectString
//   wintrust.dll    CryptCATAdminAcquireContext, CryptCATAdminAcquireContext2,
//                   CryptCATAdminCalcHashFromFileHandle,
//                   CryptCATAdminCalcHashFromFileHandle2,
//                   CryptCATAdminEnumCatalogFromHash,
//                   CryptCATCatalogInfoFromContext,
//                   CryptCATAdminReleaseCatalogContext,
//                   CryptCATAdminReleaseContext, WTHelperProvDataFromStateData,
//                   WTHelperGetProvSignerFromChain
//   api-ms-win-net-isolation-l1-1-0.dll, FirewallAPI.dll
//                   NetworkIsolationEnumAppContainers,
//                   NetworkIsolationFreeAppContainers
// (names without regard to case). A test hides a library or one function
// with ScopedMissingSystemComponent, as a machine without it would be.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

// A loaded system library (HMODULE); freed when destroyed.
class SystemLibrary {
 public:
  // ERROR_MOD_NOT_FOUND for a library the machine lacks.
  static Win32Error Load(std::u16string_view name, SystemLibrary& out);

  bool IsLoaded() const { return !name_.empty(); }
  // GetProcAddress: whether the function is there.
  bool HasFunction(std::string_view function) const;

 private:
  std::u16string name_;
};

// Hides a library (empty function) or one of its functions while it lives.
// Overrides nest; not for concurrent use with other overrides.
class ScopedMissingSystemComponent {
 public:
  explicit ScopedMissingSystemComponent(std::u16string_view library, std::string_view function = {});
  ~ScopedMissingSystemComponent();
  ScopedMissingSystemComponent(const ScopedMissingSystemComponent&) = delete;
  ScopedMissingSystemComponent& operator=(const ScopedMissingSystemComponent&) = delete;

 private:
  std::u16string library_;
  std::string function_;
};

}  // namespace quill::platform
