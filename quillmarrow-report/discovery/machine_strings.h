// Registry strings of the machine and the expansion of %NAME% references in
// them, resolving the user's own folders to the invoking user's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::report::discovery {

struct InvokingFolders {
  std::u16string local;    // L
  std::u16string roaming;  // R
};

// A REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ (joined with line feeds) value under
// HKEY_LOCAL_MACHINE, trailing NULs removed; nothing for a missing key or
// value, another type, or a value that is empty or only white space.
std::optional<std::u16string> read_machine_string(std::u16string_view key, std::u16string_view value_name);

// %WINDIR%/%SYSTEMROOT% -> S, %LOCALAPPDATA% -> L, %APPDATA% -> R,
// %USERPROFILE% -> the parent of L's parent; any other name from the
// process's environment, an unset one copied unchanged. One pass: replaced
// text is not scanned again; a lone '%' stays.
std::u16string expand_path_variables(std::u16string_view text, const InvokingFolders& folders);

// S: the variable SystemRoot, else "C:\Windows".
std::u16string system_root();
// P: the variable ProgramData, else "C:\ProgramData".
std::u16string program_data();

// "ProductName DisplayVersion build CurrentBuildNumber.UBR" of
// SOFTWARE\Microsoft\Windows NT\CurrentVersion, or "Windows (version
// unavailable)" when that key cannot be opened.
std::string windows_version_text();

}  // namespace quill::report::discovery
