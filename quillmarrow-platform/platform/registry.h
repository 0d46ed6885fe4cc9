// The machine's registry: typed values under keys of HKEY_LOCAL_MACHINE and
// HKEY_USERS, held in memory. Key paths and value names compare without
// regard to letter case; values are read as stored (never expanded).
//
// The machine's registry is loaded once, on first use, from the JSON file
// named by the environment variable QUILL_REGISTRY_FILE (empty when it is
// unset). The file maps full key paths to their values:
//   {
//     "HKEY_LOCAL_MACHINE\\Software\\Example": {
//       "Folder": {"type": "REG_EXPAND_SZ", "data": "%ProgramData%\\Example"},
//       "Count":  {"type": "REG_DWORD", "data": 3},
//       "Names":  {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
//       "Blob":   {"type": "REG_BINARY", "data": "00ff10"},
//       "Big":    {"type": "REG_QWORD", "data": 5}
//     }
//   }
// Roots: HKEY_LOCAL_MACHINE (or HKLM) and HKEY_USERS (or HKU). REG_SZ and
// REG_EXPAND_SZ take a string, REG_DWORD an integer 0..4294967295, REG_QWORD
// a non-negative integer, REG_MULTI_SZ an array of strings, REG_BINARY a
// string of hex digit pairs. A key with no values is written as {}.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

enum class RegistryRoot { LocalMachine, Users };

// One typed value. Strings are kept as text (without terminator), numbers as
// numbers, binary data as bytes; only the member of its type is meaningful.
struct RegistryValue {
  std::uint32_t type = REG_NONE;
  std::u16string text;                 // REG_SZ, REG_EXPAND_SZ
  std::vector<std::u16string> texts;   // REG_MULTI_SZ
  std::uint64_t number = 0;            // REG_DWORD (32 bits), REG_QWORD
  std::vector<std::uint8_t> bytes;     // REG_BINARY

  static RegistryValue String(std::u16string_view value);
  static RegistryValue ExpandString(std::u16string_view value);
  static RegistryValue Dword(std::uint32_t value);
  static RegistryValue Qword(std::uint64_t value);
  static RegistryValue MultiString(std::vector<std::u16string> values);
  static RegistryValue Binary(std::vector<std::uint8_t> value);

  bool operator==(const RegistryValue&) const = default;
};

// Thread-safe: every member may be called from any thread.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The machine's registry (see above). When the file cannot be read or
  // parsed, the registry is empty, every read gives ERROR_BADDB and
  // LoadError() tells what and where.
  static Registry& Machine();

  // Replaces the contents with the JSON text's. On failure returns false,
  // leaves the contents unchanged and sets `error` to a message naming the
  // place (byte offset or key and value).
  bool LoadJson(std::string_view json, std::string& error);
  // LoadJson of a host file; the error names the file.
  bool LoadFile(const std::string& hostPath, std::string& error);
  // LoadFile as the machine's registry does it on first use: when the file
  // cannot be read or parsed, the registry is emptied, every read gives
  // ERROR_BADDB and LoadError() tells why.
  void LoadFileOrMarkBad(const std::string& hostPath);

  // RegQueryValueExW of an opened key: ERROR_FILE_NOT_FOUND when the key or
  // the value does not exist.
  Win32Error GetValue(RegistryRoot root, std::u16string_view keyPath, std::u16string_view name,
                      RegistryValue& out) const;
  // RegCreateKeyExW + RegSetValueExW.
  void SetValue(RegistryRoot root, std::u16string_view keyPath, std::u16string_view name,
                RegistryValue value);
  // RegDeleteValueW: ERROR_FILE_NOT_FOUND when missing.
  Win32Error DeleteValue(RegistryRoot root, std::u16string_view keyPath, std::u16string_view name);
  // Removes every key and the load error.
  void Clear();

  // Keys (registry_keys.cc). A key exists when it holds values or is written
  // as {} or has a key below it; a user's key of HKEY_USERS exists only while
  // the user's hive is loaded, that is, while the file has keys under it.
  // RegOpenKeyExW: ERROR_SUCCESS or ERROR_FILE_NOT_FOUND.
  Win32Error OpenKey(RegistryRoot root, std::u16string_view keyPath) const;
  // RegEnumKeyExW with a name buffer of kMaxKeyNameLength + 1 units: the
  // index-th sub-key name in ordinal case-insensitive order;
  // ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA for a longer name,
  // ERROR_FILE_NOT_FOUND when the key does not exist.
  static constexpr std::size_t kMaxKeyNameLength = 255;
  Win32Error EnumSubKey(RegistryRoot root, std::u16string_view keyPath, std::uint32_t index,
                        std::u16string& name) const;
  // RegDeleteTreeW: the key, its values and every key below it;
  // ERROR_FILE_NOT_FOUND when it does not exist.
  Win32Error DeleteTree(RegistryRoot root, std::u16string_view keyPath);
  // RegDeleteKeyW: ERROR_ACCESS_DENIED while it has sub-keys,
  // ERROR_FILE_NOT_FOUND when it does not exist.
  Win32Error DeleteKey(RegistryRoot root, std::u16string_view keyPath);

  // Why the last LoadFileOrMarkBad (the machine's registry: its load) failed;
  // empty when it did not.
  std::string LoadError() const;

 private:
  struct CaseInsensitiveLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  using Values = std::map<std::u16string, RegistryValue, CaseInsensitiveLess>;
  // Full key path including the root name ("HKEY_LOCAL_MACHINE\...").
  using Keys = std::map<std::u16string, Values, CaseInsensitiveLess>;

  static std::u16string FullKey(RegistryRoot root, std::u16string_view keyPath);
  // The names one level below the key, without duplicates; whether the key
  // exists. The caller holds mutex_.
  bool SubKeysLocked(const std::u16string& fullKey, std::vector<std::u16string>& names) const;
  void KeepParentLocked(const std::u16string& fullKey);
  // ERROR_BADDB, ERROR_FILE_NOT_FOUND or ERROR_SUCCESS with the sub-keys.
  Win32Error FindKeyLocked(const std::u16string& fullKey, std::vector<std::u16string>& subKeys) const;

  mutable std::mutex mutex_;
  Keys keys_;               // guarded by mutex_
  std::string loadError_;   // guarded by mutex_
};

}  // namespace quill::platform
