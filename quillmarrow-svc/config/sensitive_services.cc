#include <fmt/format.h>

#include <algorithm>

#include "config/sensitive_service.h"

namespace quill {

namespace {

SensitiveService Builtin(const char* name, std::uint8_t protocol, std::uint16_t port,
                         std::int32_t level) {
  return SensitiveService{name, protocol, port, true, level, true};
}

std::vector<SensitiveService> BuildPredefined() {
  constexpr std::int32_t kHigh = kSensitiveLevelHigh;
  constexpr std::int32_t kNormal = kSensitiveLevelNormal;
  return {
      Builtin("FTP", kProtocolTcp, 21, kHigh),
      Builtin("SSH", kProtocolTcp, 22, kHigh),
      Builtin("Telnet", kProtocolTcp, 23, kHigh),
      Builtin("HTTP", kProtocolTcp, 80, kHigh),
      Builtin("Microsoft RPC", kProtocolTcp, 135, kNormal),
      Builtin("NetBIOS Session", kProtocolTcp, 139, kNormal),
      Builtin("HTTPS", kProtocolTcp, 443, kHigh),
      Builtin("SMB", kProtocolTcp, 445, kNormal),
      Builtin("NetBIOS Name Service", kProtocolUdp, 137, kNormal),
      Builtin("Microsoft SQL Server", kProtocolTcp, 1433, kNormal),
      Builtin("MySQL", kProtocolTcp, 3306, kHigh),
      Builtin("RDP", kProtocolTcp, 3389, kNormal),
      Builtin("VNC", kProtocolTcp, 5900, kNormal),
      Builtin("WinRM HTTP", kProtocolTcp, 5985, kNormal),
      Builtin("WinRM HTTPS", kProtocolTcp, 5986, kNormal),
      Builtin("Alternate HTTP", kProtocolTcp, 8080, kHigh),
      Builtin("Alternate HTTPS", kProtocolTcp, 8443, kHigh),
  };
}

bool SamePair(const SensitiveService& a, const SensitiveService& b) {
  return a.protocol == b.protocol && a.port == b.port;
}

const SensitiveService* FindPair(const std::vector<SensitiveService>& list,
                                 const SensitiveService& key) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const SensitiveService& s) { return SamePair(s, key); });
  return it == list.end() ? nullptr : &*it;
}

const SensitiveService* FindBuiltin(const SensitiveService& key) {
  return FindPair(PredefinedSensitiveServices(), key);
}

bool IsNameSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string TrimName(std::string_view name) {
  while (!name.empty() && IsNameSpace(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsNameSpace(name.back())) name.remove_suffix(1);
  return std::string(name);
}

bool IsKnownProtocol(std::uint8_t protocol) {
  return protocol == kProtocolTcp || protocol == kProtocolUdp;
}

bool IsKnownLevel(std::int32_t level) {
  return level == kSensitiveLevelNormal || level == kSensitiveLevelHigh;
}

const char* MessageProtocolText(std::uint8_t protocol) {
  return protocol == kProtocolTcp ? "TCP" : "UDP";
}

// The first rule that `service` (at `index`) breaks, or an empty text.
std::string CheckEntry(const std::vector<SensitiveService>& services, std::size_t index) {
  const SensitiveService& service = services[index];
  if (!IsKnownProtocol(service.protocol) || service.port == 0) {
    return "Each sensitive service must use TCP or UDP and a port from 1 to 65535.";
  }
  if (!IsValidSensitiveServiceName(service.name)) {
    return fmt::format("Sensitive service names must contain 1 to {} printable characters.",
                       kMaxSensitiveServiceNameBytes);
  }
  if (!IsKnownLevel(service.level)) return "Sensitive service level must be normal or high.";
  for (std::size_t earlier = 0; earlier < index; ++earlier) {
    if (SamePair(services[earlier], service)) {
      return fmt::format("Sensitive service {} port {} is duplicated.",
                         MessageProtocolText(service.protocol), service.port);
    }
  }
  const SensitiveService* builtin = FindBuiltin(service);
  if (builtin != nullptr && (!service.predefined || service.name != builtin->name)) {
    return fmt::format(
        "Predefined service {} {} cannot be renamed or converted to a custom service.",
        MessageProtocolText(service.protocol), service.port);
  }
  if (builtin == nullptr && service.predefined) {
    return "Only built-in protocol and port identities may be marked predefined.";
  }
  return {};
}

}  // namespace

const std::vector<SensitiveService>& PredefinedSensitiveServices() {
  static const std::vector<SensitiveService> services = BuildPredefined();
  return services;
}

bool IsValidSensitiveServiceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxSensitiveServiceNameBytes) return false;
  if (IsNameSpace(name.front()) || IsNameSpace(name.back())) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool ValidateSensitiveServices(const std::vector<SensitiveService>& services, std::string& error) {
  error.clear();
  std::size_t customCount = 0;
  for (std::size_t i = 0; i < services.size(); ++i) {
    error = CheckEntry(services, i);
    if (!error.empty()) return false;
    if (FindBuiltin(services[i]) == nullptr) ++customCount;
  }
  for (const SensitiveService& builtin : PredefinedSensitiveServices()) {
    if (FindPair(services, builtin) == nullptr) {
      error = fmt::format("Predefined service {} {} is required.",
                          MessageProtocolText(builtin.protocol), builtin.port);
      return false;
    }
  }
  if (customCount > kMaxCustomSensitiveServices) {
    error = fmt::format("At most {} custom sensitive services are allowed.",
                        kMaxCustomSensitiveServices);
    return false;
  }
  return true;
}

std::vector<SensitiveService> NormalizeSensitiveServices(
    const std::vector<SensitiveService>& services) {
  std::vector<SensitiveService> result;
  for (const SensitiveService& builtin : PredefinedSensitiveServices()) {
    const SensitiveService* given = FindPair(services, builtin);
    SensitiveService entry = given != nullptr ? *given : builtin;
    entry.name = builtin.name;
    if (!IsKnownLevel(entry.level)) entry.level = builtin.level;
    entry.predefined = true;
    result.push_back(std::move(entry));
  }
  std::size_t customCount = 0;
  for (const SensitiveService& service : services) {
    if (FindBuiltin(service) != nullptr) continue;
    SensitiveService entry = service;
    entry.name = TrimName(service.name);
    const bool acceptable = customCount < kMaxCustomSensitiveServices && !entry.predefined &&
                            IsKnownProtocol(entry.protocol) && entry.port != 0 &&
                            IsValidSensitiveServiceName(entry.name) && IsKnownLevel(entry.level) &&
                            FindPair(result, entry) == nullptr;
    if (!acceptable) continue;
    result.push_back(std::move(entry));
    ++customCount;
  }
  return result;
}

}  // namespace quill
