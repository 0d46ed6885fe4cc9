#include "commands/command_types.h"

namespace quill::ui_lib {

namespace {
const ArgValue kAbsent;
}

const ArgValue& CommandArgs::get(const std::string& key) const {
  auto found = values_.find(key);
  return found == values_.end() ? kAbsent : found->second;
}

std::optional<bool> CommandArgs::optional_boolean(const std::string& key) const {
  const ArgValue& value = get(key);
  if (const bool* held = std::get_if<bool>(&value)) return *held;
  return std::nullopt;
}

std::optional<std::string> CommandArgs::optional_text(const std::string& key) const {
  const ArgValue& value = get(key);
  if (const std::string* held = std::get_if<std::string>(&value)) return *held;
  return std::nullopt;
}

std::optional<std::uint32_t> CommandArgs::optional_uint32(const std::string& key) const {
  const ArgValue& value = get(key);
  if (const std::uint32_t* held = std::get_if<std::uint32_t>(&value)) return *held;
  return std::nullopt;
}

}  // namespace quill::ui_lib
