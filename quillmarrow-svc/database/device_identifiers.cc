#include "database/device_identifiers.h"

#include <initializer_list>

#include "database/db_text.h"
#include "platform/text.h"

namespace quill {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsIdCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

// Hex digits everywhere except "-" at the given positions, from `offset`.
bool IsUuidShape(std::string_view text, std::size_t offset, std::initializer_list<std::size_t> dashes) {
  for (std::size_t i = offset; i < offset + 36; ++i) {
    bool dash = false;
    for (std::size_t d : dashes) dash = dash || d == i;
    if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::AsciiLower(text.substr(0, prefix.size())) == prefix;
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options) {
    if (value == option) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> NormalizeSsdpUuid(std::string_view text) {
  text = TrimSpaceCharacters(text);
  if (text.size() > 1) {
    const std::size_t suffix = text.find("::");
    if (suffix != std::string_view::npos) text = TrimSpaceCharacters(text.substr(0, suffix));
  }
  if (text.size() < 5 || !StartsWithIgnoreCase(text, "uuid:")) return std::nullopt;
  std::string_view rest = TrimSpaceCharacters(text.substr(5));
  if (rest.size() == 38 && rest.front() == '{' && rest.back() == '}' && IsUuidShape(rest, 1, {9, 14, 19, 24})) {
    rest = rest.substr(1, 36);
  }
  if (rest.empty() || rest.size() > 128) return std::nullopt;
  for (char c : rest) {
    if (!IsIdCharacter(c)) return std::nullopt;
  }
  return "uuid:" + platform::AsciiLower(rest);
}

std::optional<std::string> NormalizeWsDiscoveryEndpoint(std::string_view text) {
  const std::string lower = platform::AsciiLower(TrimSpaceCharacters(text));
  std::string_view rest = lower;
  if (rest.starts_with("urn:uuid:")) {
    rest.remove_prefix(9);
  } else if (rest.starts_with("uuid:")) {
    rest.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  if (rest.size() != 36 || !IsUuidShape(rest, 0, {8, 13, 18, 23})) return std::nullopt;
  return "uuid:" + std::string(rest);
}

std::optional<LocalDeviceIdentifier> NormalizeDeviceIdentifier(const LocalDeviceIdentifier& identifier) {
  if (identifier.sourceProtocol.empty() || identifier.identifierKey.empty() || identifier.identifierValue.empty()) {
    return std::nullopt;
  }
  if (identifier.sourceProtocol == "ssdp") {
    if (!IsOneOf(identifier.identifierKey, {"usn", "udn"})) return std::nullopt;
    std::optional<std::string> value = NormalizeSsdpUuid(identifier.identifierValue);
    if (!value) return std::nullopt;
    return LocalDeviceIdentifier{"ssdp", "udn", std::move(*value), identifier.confidence, true};
  }
  if (identifier.sourceProtocol == "wsDiscovery") {
    if (!IsOneOf(identifier.identifierKey, {"endpoint", "endpointAddress", "endpointId"})) return std::nullopt;
    std::optional<std::string> value = NormalizeWsDiscoveryEndpoint(identifier.identifierValue);
    if (!value) return std::nullopt;
    return LocalDeviceIdentifier{"wsDiscovery", "endpointId", std::move(*value), identifier.confidence, true};
  }
  return identifier;
}

std::optional<LocalDeviceIdentifier> IdentifierFromMetadata(const LocalDeviceMetadataFact& fact) {
  if (fact.value.empty()) return std::nullopt;
  const bool ssdp = fact.source == "ssdp" && fact.key == "usn";
  const bool wsDiscovery = fact.source == "wsDiscovery" && IsOneOf(fact.key, {"endpoint", "endpointAddress"});
  if (!ssdp && !wsDiscovery) return std::nullopt;
  return NormalizeDeviceIdentifier(LocalDeviceIdentifier{fact.source, fact.key, fact.value, fact.evidenceLevel, true});
}

}  // namespace quill
