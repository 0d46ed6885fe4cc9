#include "platform/registry.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/hex.h"
#include "platform/text.h"

namespace quill::platform {

namespace {

using Json = nlohmann::json;

constexpr std::u16string_view kLocalMachine = u"HKEY_LOCAL_MACHINE";
constexpr std::u16string_view kUsers = u"HKEY_USERS";

std::u16string_view TrimBackslashes(std::u16string_view path) {
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  return path;
}

// "HKLM\x" or "HKEY_LOCAL_MACHINE\x" to the root and "x"; nothing for
// another root.
std::optional<std::pair<RegistryRoot, std::u16string>> SplitRoot(std::u16string_view fullPath) {
  const std::size_t slash = fullPath.find(u'\\');
  const std::u16string_view root = fullPath.substr(0, slash);
  const std::u16string_view rest =
      slash == std::u16string_view::npos ? std::u16string_view() : fullPath.substr(slash + 1);
  if (EqualsOrdinalIgnoreCase(root, kLocalMachine) || EqualsOrdinalIgnoreCase(root, u"HKLM")) {
    return std::pair{RegistryRoot::LocalMachine, std::u16string(rest)};
  }
  if (EqualsOrdinalIgnoreCase(root, kUsers) || EqualsOrdinalIgnoreCase(root, u"HKU")) {
    return std::pair{RegistryRoot::Users, std::u16string(rest)};
  }
  return std::nullopt;
}

std::optional<RegistryValue> ParseValue(const Json& json, std::string& problem) {
  if (!json.is_object() || !json.contains("type") || !json.contains("data") ||
      !json["type"].is_string()) {
    problem = "a value must be an object with \"type\" and \"data\"";
    return std::nullopt;
  }
  const std::string type = json["type"].get<std::string>();
  const Json& data = json["data"];
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    if (!data.is_string()) {
      problem = type + " data must be a string";
      return std::nullopt;
    }
    const std::u16string text = Utf8ToUtf16(data.get<std::string>());
    return type == "REG_SZ" ? RegistryValue::String(text) : RegistryValue::ExpandString(text);
  }
  if (type == "REG_DWORD" || type == "REG_QWORD") {
    if (!data.is_number_unsigned() ||
        (type == "REG_DWORD" && data.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())) {
      problem = type + " data must be an integer in range";
      return std::nullopt;
    }
    const std::uint64_t number = data.get<std::uint64_t>();
    return type == "REG_DWORD" ? RegistryValue::Dword(static_cast<std::uint32_t>(number))
                               : RegistryValue::Qword(number);
  }
  if (type == "REG_MULTI_SZ") {
    std::vector<std::u16string> texts;
    if (!data.is_array()) {
      problem = "REG_MULTI_SZ data must be an array of strings";
      return std::nullopt;
    }
    for (const Json& item : data) {
      if (!item.is_string()) {
        problem = "REG_MULTI_SZ data must be an array of strings";
        return std::nullopt;
      }
      texts.push_back(Utf8ToUtf16(item.get<std::string>()));
    }
    return RegistryValue::MultiString(std::move(texts));
  }
  if (type == "REG_BINARY") {
    auto bytes = data.is_string() ? BytesFromHex(data.get<std::string>()) : std::nullopt;
    if (!bytes) {
      problem = "REG_BINARY data must be a string of hex digit pairs";
      return std::nullopt;
    }
    return RegistryValue::Binary(std::move(*bytes));
  }
  problem = "unknown value type \"" + type + "\"";
  return std::nullopt;
}

}  // namespace

RegistryValue RegistryValue::String(std::u16string_view value) {
  RegistryValue result;
  result.type = REG_SZ;
  result.text = value;
  return result;
}

RegistryValue RegistryValue::ExpandString(std::u16string_view value) {
  RegistryValue result = String(value);
  result.type = REG_EXPAND_SZ;
  return result;
}

RegistryValue RegistryValue::Dword(std::uint32_t value) {
  RegistryValue result;
  result.type = REG_DWORD;
  result.number = value;
  return result;
}

RegistryValue RegistryValue::Qword(std::uint64_t value) {
  RegistryValue result;
  result.type = REG_QWORD;
  result.number = value;
  return result;
}

RegistryValue RegistryValue::MultiString(std::vector<std::u16string> values) {
  RegistryValue result;
  result.type = REG_MULTI_SZ;
  result.texts = std::move(values);
  return result;
}

RegistryValue RegistryValue::Binary(std::vector<std::uint8_t> value) {
  RegistryValue result;
  result.type = REG_BINARY;
  result.bytes = std::move(value);
  return result;
}

bool Registry::CaseInsensitiveLess::operator()(const std::u16string& a,
                                               const std::u16string& b) const {
  return CompareOrdinalIgnoreCase(a, b) < 0;
}

std::u16string Registry::FullKey(RegistryRoot root, std::u16string_view keyPath) {
  std::u16string full(root == RegistryRoot::LocalMachine ? kLocalMachine : kUsers);
  const std::u16string_view rest = TrimBackslashes(keyPath);
  if (!rest.empty()) {
    full += u'\\';
    full += rest;
  }
  return full;
}

Registry& Registry::Machine() {
  static Registry* machine = [] {
    auto* registry = new Registry();
    const char* file = std::getenv("QUILL_REGISTRY_FILE");
    if (file != nullptr && *file != '\0') registry->LoadFileOrMarkBad(file);
    return registry;
  }();
  return *machine;
}

bool Registry::LoadJson(std::string_view json, std::string& error) {
  Json document;
  try {
    document = Json::parse(json);
  } catch (const Json::exception& parseError) {
    // Syntax errors, and numbers too large for any type (out_of_range).
    error = parseError.what();
    return false;
  }
  if (!document.is_object()) {
    error = "the registry must be a JSON object of keys";
    return false;
  }
  Keys keys;
  for (const auto& [keyName, values] : document.items()) {
    const auto split = SplitRoot(TrimBackslashes(Utf8ToUtf16(keyName)));
    if (!split) {
      error = "key \"" + keyName + "\": the root must be HKEY_LOCAL_MACHINE or HKEY_USERS";
      return false;
    }
    if (!values.is_object()) {
      error = "key \"" + keyName + "\": its values must be a JSON object";
      return false;
    }
    Values& target = keys[FullKey(split->first, split->second)];
    for (const auto& [valueName, value] : values.items()) {
      std::string problem;
      auto parsed = ParseValue(value, problem);
      if (!parsed) {
        error = "key \"" + keyName + "\", value \"" + valueName + "\": " + problem;
        return false;
      }
      target[Utf8ToUtf16(valueName)] = std::move(*parsed);
    }
  }
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
  loadError_.clear();
  return true;
}

bool Registry::LoadFile(const std::string& hostPath, std::string& error) {
  std::ifstream file(hostPath, std::ios::binary);
  if (!file) {
    error = hostPath + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!LoadJson(text.str(), error)) {
    error = hostPath + ": " + error;
    return false;
  }
  return true;
}

void Registry::LoadFileOrMarkBad(const std::string& hostPath) {
  std::string error;
  if (LoadFile(hostPath, error)) return;
  std::lock_guard lock(mutex_);
  keys_.clear();
  loadError_ = error;
}

Win32Error Registry::GetValue(RegistryRoot root, std::u16string_view keyPath,
                              std::u16string_view name, RegistryValue& out) const {
  std::lock_guard lock(mutex_);
  if (!loadError_.empty()) return ERROR_BADDB;
  const auto key = keys_.find(FullKey(root, keyPath));
  if (key == keys_.end()) return ERROR_FILE_NOT_FOUND;
  const auto value = key->second.find(std::u16string(name));
  if (value == key->second.end()) return ERROR_FILE_NOT_FOUND;
  out = value->second;
  return ERROR_SUCCESS;
}

void Registry::SetValue(RegistryRoot root, std::u16string_view keyPath, std::u16string_view name,
                        RegistryValue value) {
  std::lock_guard lock(mutex_);
  keys_[FullKey(root, keyPath)][std::u16string(name)] = std::move(value);
}

Win32Error Registry::DeleteValue(RegistryRoot root, std::u16string_view keyPath,
                                 std::u16string_view name) {
  std::lock_guard lock(mutex_);
  const auto key = keys_.find(FullKey(root, keyPath));
  if (key == keys_.end()) return ERROR_FILE_NOT_FOUND;
  return key->second.erase(std::u16string(name)) == 1 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

void Registry::Clear() {
  std::lock_guard lock(mutex_);
  keys_.clear();
  loadError_.clear();
}

std::string Registry::LoadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

}  // namespace quill::platform
