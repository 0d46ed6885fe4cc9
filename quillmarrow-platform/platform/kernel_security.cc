#include "platform/kernel_security.h"

#include <algorithm>
#include <cstdlib>

#include "platform/device_io_codes.h"
#include "platform/text.h"

namespace quill::platform::kernel {

namespace {

std::optional<std::uint32_t> ParseRights(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) {
    std::string digits(text.substr(2));
    char* end = nullptr;
    unsigned long value = std::strtoul(digits.c_str(), &end, 16);
    if (digits.empty() || *end != '\0') return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::string_view right = text.substr(i, 2);
    if (right == "GA") mask |= GENERIC_ALL;
    else if (right == "GR") mask |= GENERIC_READ;
    else if (right == "GW") mask |= GENERIC_WRITE;
    else if (right == "GX") mask |= 0x20000000u;
    else if (right == "FA") mask |= FILE_ALL_ACCESS;
    else if (right == "FR") mask |= FILE_GENERIC_READ;
    else if (right == "FW") mask |= FILE_GENERIC_WRITE;
    else return std::nullopt;
  }
  return mask;
}

std::optional<std::string> ParseSid(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"SY", "S-1-5-18"}, {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"AU", "S-1-5-11"},
      {"WD", "S-1-1-0"},  {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"}};
  for (const auto& [alias, sid] : kAliases) {
    if (text == alias) return std::string(sid);
  }
  if (text.starts_with("S-1-")) return std::string(text);
  return std::nullopt;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

CallerIdentity CallerIdentity::LocalSystem() { return {{"S-1-5-18", "S-1-5-32-544", "S-1-1-0", "S-1-5-11"}}; }

CallerIdentity CallerIdentity::StandardUser() {
  return {{"S-1-5-21-1004336348-1177238915-682003330-1001", "S-1-5-32-545", "S-1-1-0", "S-1-5-11"}};
}

std::optional<SecurityDescriptor> ParseSddl(std::u16string_view sddl) {
  auto narrow = Utf16ToUtf8Strict(sddl);
  if (!narrow) return std::nullopt;
  std::string_view text = *narrow;
  if (!text.starts_with("D:")) return std::nullopt;
  text.remove_prefix(2);
  SecurityDescriptor descriptor;
  if (text.starts_with("P")) {
    descriptor.protectedDacl = true;
    text.remove_prefix(1);
  }
  while (!text.empty()) {
    if (text.front() != '(') return std::nullopt;
    std::size_t close = text.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    auto fields = Split(text.substr(1, close - 1), ';');
    text.remove_prefix(close + 1);
    if (fields.size() != 6 || !fields[1].empty() || !fields[3].empty() || !fields[4].empty()) return std::nullopt;
    SecurityDescriptor::Ace ace;
    if (fields[0] == "A") ace.allow = true;
    else if (fields[0] == "D") ace.allow = false;
    else return std::nullopt;
    auto rights = ParseRights(fields[2]);
    auto sid = ParseSid(fields[5]);
    if (!rights || !sid) return std::nullopt;
    ace.mask = MapGenericFileRights(*rights);
    ace.sid = *sid;
    descriptor.dacl.push_back(std::move(ace));
  }
  return descriptor;
}

std::optional<std::uint32_t> AccessCheck(const SecurityDescriptor& descriptor, const CallerIdentity& caller,
                                         std::uint32_t desired) {
  const std::uint32_t wanted = MapGenericFileRights(desired);
  std::uint32_t granted = 0;
  for (const auto& ace : descriptor.dacl) {
    bool applies = std::find(caller.sids.begin(), caller.sids.end(), ace.sid) != caller.sids.end();
    if (!applies) continue;
    if (!ace.allow) {
      if (ace.mask & wanted & ~granted) return std::nullopt;
      continue;
    }
    granted |= ace.mask & wanted;
  }
  if ((granted & wanted) != wanted) return std::nullopt;
  return granted;
}

}  // namespace quill::platform::kernel
