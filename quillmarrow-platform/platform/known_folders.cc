#include "platform/known_folders.h"

#include <optional>
#include <utility>

#include "platform/environment.h"
#include "platform/registry.h"

namespace quill::platform {

HRESULT GetCommonAppDataFolder(std::u16string& out) {
  RegistryValue value;
  const Win32Error read =
      Registry::Machine().GetValue(RegistryRoot::LocalMachine,
                                   u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                                   u"ProgramData", value);
  if (read == ERROR_FILE_NOT_FOUND) {
    out = u"C:\\ProgramData";
    return S_OK;
  }
  if (read != ERROR_SUCCESS) return HresultFromWin32(read);
  if ((value.type != REG_SZ && value.type != REG_EXPAND_SZ) || value.text.empty()) {
    return HresultFromWin32(ERROR_INVALID_DATA);
  }
  out = ExpandEnvironmentStrings(value.text);
  return S_OK;
}

namespace {

HRESULT FolderFromEnvironment(std::u16string_view name, std::u16string& out) {
  std::optional<std::u16string> value = GetEnvironmentVariable(name);
  if (!value || value->empty()) return HresultFromWin32(ERROR_FILE_NOT_FOUND);
  out = std::move(*value);
  return S_OK;
}

}  // namespace

HRESULT GetRoamingAppDataFolder(std::u16string& out) { return FolderFromEnvironment(u"APPDATA", out); }

HRESULT GetLocalAppDataFolder(std::u16string& out) { return FolderFromEnvironment(u"LOCALAPPDATA", out); }

}  // namespace quill::platform
