#include "platform/package_manager.h"

#include <algorithm>

#include "platform/registry.h"

namespace quill::platform {
namespace {

bool IsNameCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
}

bool IsPublisherIdCharacter(char16_t c) {
  // Crockford's base32 in lower case: no i, l, o, u.
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z' && c != u'i' && c != u'l' && c != u'o' && c != u'u');
}

std::vector<std::u16string_view> SplitOn(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::u16string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<PackageVersion> ParseVersion(std::u16string_view text) {
  const std::vector<std::u16string_view> parts = SplitOn(text, u'.');
  if (parts.size() != 4) return std::nullopt;
  std::uint16_t values[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    if (parts[i].empty() || parts[i].size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char16_t c : parts[i]) {
      if (c < u'0' || c > u'9') return std::nullopt;
      value = value * 10 + (c - u'0');
    }
    if (value > 0xFFFF) return std::nullopt;
    values[i] = static_cast<std::uint16_t>(value);
  }
  return PackageVersion{values[0], values[1], values[2], values[3]};
}

struct FullNameParts {
  std::u16string_view name;
  PackageVersion version;
  std::u16string_view publisherId;
};

std::optional<FullNameParts> ParseFullName(std::u16string_view fullName) {
  const std::vector<std::u16string_view> parts = SplitOn(fullName, u'_');
  if (parts.size() != 5) return std::nullopt;
  if (parts[0].size() < 3 || parts[0].size() > 50 || !std::all_of(parts[0].begin(), parts[0].end(), IsNameCharacter)) {
    return std::nullopt;
  }
  const std::optional<PackageVersion> version = ParseVersion(parts[1]);
  static constexpr std::u16string_view kArchitectures[] = {u"x86", u"x64", u"arm", u"arm64", u"neutral", u"x86a64"};
  if (!version || std::find(std::begin(kArchitectures), std::end(kArchitectures), parts[2]) == std::end(kArchitectures)) {
    return std::nullopt;
  }
  if (parts[3].size() > 30 || !std::all_of(parts[3].begin(), parts[3].end(), IsNameCharacter)) return std::nullopt;
  if (parts[4].size() != 13 || !std::all_of(parts[4].begin(), parts[4].end(), IsPublisherIdCharacter)) {
    return std::nullopt;
  }
  return FullNameParts{parts[0], *version, parts[4]};
}

std::u16string FamilyOf(const FullNameParts& parts) {
  return std::u16string(parts.name) + u"_" + std::u16string(parts.publisherId);
}

std::u16string Text(std::u16string_view key, std::u16string_view name) {
  RegistryValue value;
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, key, name, value) != ERROR_SUCCESS) return {};
  return value.type == REG_SZ || value.type == REG_EXPAND_SZ ? value.text : std::u16string();
}

std::vector<std::u16string> Texts(std::u16string_view key, std::u16string_view name) {
  RegistryValue value;
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, key, name, value) != ERROR_SUCCESS) return {};
  std::vector<std::u16string> texts = value.type == REG_MULTI_SZ ? value.texts : std::vector<std::u16string>();
  std::erase_if(texts, [](const std::u16string& text) { return text.empty(); });
  return texts;
}

std::uint64_t Number(std::u16string_view key, std::u16string_view name, std::uint64_t fallback) {
  RegistryValue value;
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, key, name, value) != ERROR_SUCCESS) return fallback;
  return value.type == REG_DWORD || value.type == REG_QWORD ? value.number : fallback;
}

PackageSignatureKind KindOf(std::u16string_view text) {
  if (text == u"Developer") return PackageSignatureKind::Developer;
  if (text == u"Enterprise") return PackageSignatureKind::Enterprise;
  if (text == u"Store") return PackageSignatureKind::Store;
  if (text == u"System") return PackageSignatureKind::System;
  return PackageSignatureKind::None;
}

std::optional<InstalledPackage> ReadPackage(std::u16string_view fullName) {
  const std::optional<FullNameParts> parts = ParseFullName(fullName);
  if (!parts) return std::nullopt;
  const std::u16string key = std::u16string(kPackageRepositoryKey) + u"\\" + std::u16string(fullName);
  InstalledPackage package;
  package.fullName = fullName;
  package.familyName = FamilyOf(*parts);
  package.version = parts->version;
  package.publisher = Text(key, u"Publisher");
  package.publisherDisplayName = Text(key, u"PublisherDisplayName");
  package.displayName = Text(key, u"DisplayName");
  package.description = Text(key, u"Description");
  package.installLocation = Text(key, u"PackageRootFolder");
  package.signatureKind = KindOf(Text(key, u"SignatureKind"));
  package.statusOk = Number(key, u"Status", 0) == 0;
  package.isResourcePackage = Number(key, u"ResourcePackage", 0) != 0;
  package.users = Texts(key, u"Users");
  package.appContainerSid = Text(key, u"AppContainerSid");
  package.workingDirectory = Text(key, u"WorkingDirectory");
  package.binaries = Texts(key, u"Binaries");
  return package;
}

std::vector<std::u16string> InstalledFullNames() { return Texts(kPackageRepositoryKey, kInstalledPackagesValue); }

std::vector<InstalledPackage> AllPackages() {
  std::vector<InstalledPackage> packages;
  for (const std::u16string& fullName : InstalledFullNames()) {
    if (std::optional<InstalledPackage> package = ReadPackage(fullName)) packages.push_back(std::move(*package));
  }
  return packages;
}


bool InstalledFor(const InstalledPackage& package, std::u16string_view userSid) {
  return userSid.empty() || std::find(package.users.begin(), package.users.end(), userSid) != package.users.end();
}

}  // namespace

std::u16string PackageRootFolder() { return u"C:\\Program Files\\WindowsApps"; }

Win32Error PackageFamilyNameFromFullName(std::u16string_view fullName, std::uint32_t& length, char16_t* buffer) {
  const std::optional<FullNameParts> parts = ParseFullName(fullName);
  if (!parts) return ERROR_INVALID_PARAMETER;
  const std::u16string family = FamilyOf(*parts);
  const auto needed = static_cast<std::uint32_t>(family.size() + 1);
  if (buffer == nullptr || length < needed) {
    length = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::copy(family.begin(), family.end(), buffer);
  buffer[family.size()] = u'\0';
  length = needed;
  return ERROR_SUCCESS;
}

// Only the packages asked for are read: a lookup costs the list and one
// package's values, not every package's.
std::optional<InstalledPackage> FindPackage(std::u16string_view userSid, std::u16string_view fullName) {
  const std::vector<std::u16string> names = InstalledFullNames();
  if (std::find(names.begin(), names.end(), fullName) == names.end()) return std::nullopt;
  std::optional<InstalledPackage> package = ReadPackage(fullName);
  if (!package || !InstalledFor(*package, userSid)) return std::nullopt;
  return package;
}

std::vector<InstalledPackage> FindPackages(std::u16string_view userSid, std::u16string_view familyName) {
  std::vector<InstalledPackage> found;
  for (const std::u16string& fullName : InstalledFullNames()) {
    const std::optional<FullNameParts> parts = ParseFullName(fullName);
    if (!parts || FamilyOf(*parts) != familyName) continue;
    std::optional<InstalledPackage> package = ReadPackage(fullName);
    if (package && InstalledFor(*package, userSid)) found.push_back(std::move(*package));
  }
  return found;
}

Win32Error EnumAppContainers(std::vector<AppContainerEntry>& containers) {
  RegistryValue probe;
  const Win32Error error =
      Registry::Machine().GetValue(RegistryRoot::LocalMachine, kPackageRepositoryKey, kInstalledPackagesValue, probe);
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  std::vector<AppContainerEntry> entries;
  for (const InstalledPackage& package : AllPackages()) {
    if (package.appContainerSid.empty()) continue;
    std::vector<std::u16string> users = package.users;
    if (users.empty()) users.emplace_back();
    for (const std::u16string& user : users) {
      entries.push_back(AppContainerEntry{package.appContainerSid, user, package.familyName, package.displayName,
                                          package.description, package.fullName, package.workingDirectory,
                                          package.binaries});
    }
  }
  containers = std::move(entries);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
