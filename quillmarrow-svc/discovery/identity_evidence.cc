#include "discovery/identity_evidence.h"

#include <algorithm>
#include <span>

namespace quill {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldCase(x) == FoldCase(y); });
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsFolded(text.substr(0, prefix.size()), prefix);
}

bool IsOneOfFolded(std::string_view text, std::span<const std::string_view> options) {
  return std::any_of(options.begin(), options.end(),
                     [text](std::string_view option) { return EqualsFolded(text, option); });
}

bool IsSsdpIdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (FoldCase(c) >= 'a' && FoldCase(c) <= 'f'); }

bool IsCanonicalUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsHexDigit(text[i])) return false;
  }
  return true;
}

constexpr std::string_view kBookkeepingProtocols[] = {"run", "correlation"};
constexpr std::string_view kSsdpIdKeys[] = {"usn", "udn"};
constexpr std::string_view kWsDiscoveryIdKeys[] = {"endpoint", "endpointAddress", "endpointId"};
constexpr std::string_view kNameKeys[] = {"hostname",        "netbiosName", "deviceName", "friendlyName", "serverName",
                                          "workstationName", "model",       "modelName",  "modelNumber",  "srvTarget"};
constexpr std::string_view kServiceKeys[] = {"service", "ptr"};

}  // namespace

bool LocalDeviceDetection::HasIdentityEvidence() const {
  if (hasMac || isRouter) return true;
  return std::any_of(identifiers.begin(), identifiers.end(), IsStrongIdentifier) ||
         std::any_of(metadata.begin(), metadata.end(), IsIdentifyingMetadata);
}

bool IsAddressOnlyDetection(const LocalDeviceDetection& detection) {
  if (detection.addressFamily != 4 && detection.addressFamily != 6) return false;
  const auto end = detection.ipAddr.begin() + (detection.addressFamily == 4 ? 4 : 16);
  const bool zero = std::all_of(detection.ipAddr.begin(), end, [](std::uint8_t b) { return b == 0; });
  return !zero && !detection.HasIdentityEvidence();
}

bool IsStrongIdentifier(const LocalDeviceIdentifier& identifier) {
  if (!identifier.isPrimary || identifier.sourceProtocol.empty() || identifier.identifierKey.empty() ||
      Trimmed(identifier.identifierValue).empty()) {
    return false;
  }
  if (IsOneOfFolded(identifier.sourceProtocol, kBookkeepingProtocols)) return false;
  if (identifier.sourceProtocol == "ssdp") {
    return IsOneOfFolded(identifier.identifierKey, kSsdpIdKeys) && IsSsdpUuidIdentifier(identifier.identifierValue);
  }
  if (identifier.sourceProtocol == "wsDiscovery") {
    return IsOneOfFolded(identifier.identifierKey, kWsDiscoveryIdKeys) &&
           IsWsDiscoveryUuidIdentifier(identifier.identifierValue);
  }
  return true;
}

bool IsIdentifyingMetadata(const LocalDeviceMetadataFact& metadata) {
  const std::string_view value = Trimmed(metadata.value);
  if (value.empty() || EqualsFolded(metadata.source, "reverseDns")) return false;
  if (metadata.source == "ssdp" && std::ranges::find(kSsdpIdKeys, metadata.key) != std::end(kSsdpIdKeys)) {
    return IsSsdpUuidIdentifier(value);
  }
  if (metadata.source == "wsDiscovery" &&
      std::ranges::find(kWsDiscoveryIdKeys, metadata.key) != std::end(kWsDiscoveryIdKeys)) {
    return IsWsDiscoveryUuidIdentifier(value);
  }
  if (IsOneOfFolded(metadata.key, kNameKeys)) return true;
  // A service instance ("Office Printer._ipp._tcp.local") names a device; a
  // bare service type ("_ipp._tcp.local") only says what it offers.
  return IsOneOfFolded(metadata.key, kServiceKeys) && !value.starts_with('_') &&
         (ContainsIgnoreCase(value, "._tcp") || ContainsIgnoreCase(value, "._udp"));
}

bool IsSsdpUuidIdentifier(std::string_view text) {
  text = Trimmed(text);
  // A USN such as uuid:X::upnp:rootdevice names the device by uuid:X.
  if (const std::size_t suffix = text.find("::"); suffix != std::string_view::npos) {
    text = Trimmed(text.substr(0, suffix));
  }
  if (text.size() < 6 || !StartsWithFolded(text, "uuid:")) return false;
  std::string_view id = Trimmed(text.substr(5));
  if (id.size() == 38 && id.front() == '{' && id.back() == '}') id = id.substr(1, 36);
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), IsSsdpIdCharacter);
}

bool IsWsDiscoveryUuidIdentifier(std::string_view text) {
  text = Trimmed(text);
  std::string_view id;
  if (text.size() > 9 && StartsWithFolded(text, "urn:uuid:")) {
    id = text.substr(9);
  } else if (text.size() >= 6 && StartsWithFolded(text, "uuid:")) {
    id = text.substr(5);
  } else {
    return false;
  }
  return IsCanonicalUuid(id);
}

bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [](char x, char y) { return FoldCase(x) == FoldCase(y); }) != text.end();
}

}  // namespace quill
