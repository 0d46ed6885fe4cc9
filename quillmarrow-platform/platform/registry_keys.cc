// The key operations of the registry: open, enumeration and deletion of keys.
// Keys live as full paths in one map, so a key's sub-keys are the paths that
// start with it and a backslash.
#include <algorithm>
#include <optional>

#include "platform/registry.h"
#include "platform/text.h"

namespace quill::platform {

namespace {

// Whether `path` lies below `key` ("key\..."), letter case ignored; the
// name one level below it then.
bool BelowKey(std::u16string_view path, std::u16string_view key, std::u16string_view& child) {
  if (path.size() <= key.size() + 1 || path[key.size()] != u'\\') return false;
  if (!EqualsOrdinalIgnoreCase(path.substr(0, key.size()), key)) return false;
  const std::u16string_view rest = path.substr(key.size() + 1);
  child = rest.substr(0, rest.find(u'\\'));
  return !child.empty();
}

// The key above a full key path; nothing for a root.
std::optional<std::u16string> ParentKey(const std::u16string& fullKey) {
  const std::size_t slash = fullKey.rfind(u'\\');
  if (slash == std::u16string::npos) return std::nullopt;
  return fullKey.substr(0, slash);
}

}  // namespace

bool Registry::SubKeysLocked(const std::u16string& fullKey, std::vector<std::u16string>& names) const {
  bool exists = keys_.count(fullKey) != 0;
  for (const auto& [path, values] : keys_) {
    std::u16string_view child;
    if (!BelowKey(path, fullKey, child)) continue;
    exists = true;
    const bool known = std::any_of(names.begin(), names.end(),
                                   [&](const std::u16string& name) { return EqualsOrdinalIgnoreCase(name, child); });
    if (!known) names.emplace_back(child);
  }
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return CompareOrdinalIgnoreCase(a, b) < 0; });
  return exists;
}

Win32Error Registry::OpenKey(RegistryRoot root, std::u16string_view keyPath) const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> names;
  return FindKeyLocked(FullKey(root, keyPath), names);
}

Win32Error Registry::FindKeyLocked(const std::u16string& fullKey, std::vector<std::u16string>& subKeys) const {
  if (!loadError_.empty()) return ERROR_BADDB;
  return SubKeysLocked(fullKey, subKeys) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

Win32Error Registry::EnumSubKey(RegistryRoot root, std::u16string_view keyPath, std::uint32_t index,
                                std::u16string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> names;
  if (const Win32Error error = FindKeyLocked(FullKey(root, keyPath), names); error != ERROR_SUCCESS) return error;
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  if (names[index].size() > kMaxKeyNameLength) return ERROR_MORE_DATA;
  name = names[index];
  return ERROR_SUCCESS;
}

Win32Error Registry::DeleteTree(RegistryRoot root, std::u16string_view keyPath) {
  std::lock_guard lock(mutex_);
  const std::u16string fullKey = FullKey(root, keyPath);
  std::vector<std::u16string> names;
  if (const Win32Error error = FindKeyLocked(fullKey, names); error != ERROR_SUCCESS) return error;
  std::erase_if(keys_, [&](const auto& entry) {
    std::u16string_view child;
    return EqualsOrdinalIgnoreCase(entry.first, fullKey) || BelowKey(entry.first, fullKey, child);
  });
  KeepParentLocked(fullKey);
  return ERROR_SUCCESS;
}

Win32Error Registry::DeleteKey(RegistryRoot root, std::u16string_view keyPath) {
  std::lock_guard lock(mutex_);
  const std::u16string fullKey = FullKey(root, keyPath);
  std::vector<std::u16string> names;
  if (const Win32Error error = FindKeyLocked(fullKey, names); error != ERROR_SUCCESS) return error;
  if (!names.empty()) return ERROR_ACCESS_DENIED;
  keys_.erase(fullKey);
  KeepParentLocked(fullKey);
  return ERROR_SUCCESS;
}

// A key outlives the deletion of its last sub-key.
void Registry::KeepParentLocked(const std::u16string& fullKey) {
  if (const auto parent = ParentKey(fullKey)) keys_.try_emplace(*parent);
}

}  // namespace quill::platform
