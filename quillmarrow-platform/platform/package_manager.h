// Packaged applications: PackageFamilyNameFromFullName, the
// Windows.Management.Deployment.PackageManager lookups (FindPackage,
// FindPackageForUser, FindPackages, FindPackagesForUser) with the Package
// properties the service reads, and NetworkIsolationEnumAppContainers.
//
// Simulated: the installed packages are in the machine's registry
// (platform/registry.h), so a scenario's "registry" section installs them:
// the REG_MULTI_SZ value kInstalledPackagesValue of HKLM\kPackageRepositoryKey
// lists the full names, and the key kPackageRepositoryKey\<full name> holds
// each package's values:
//   PackageRootFolder   REG_SZ        install location (normally below
//                                     PackageRootFolder(), the protected root)
//   Publisher           REG_SZ        the publisher's distinguished name
//   PublisherDisplayName, DisplayName, Description   REG_SZ
//   SignatureKind       REG_SZ        None, Developer, Enterprise, Store, System
//   Status              REG_DWORD     0 when healthy (VerifyIsOK)
//   ResourcePackage     REG_DWORD     1 for a resource package
//   Users               REG_MULTI_SZ  SIDs of the users it is installed for
//   AppContainerSid     REG_SZ        its AppContainer's SID (optional)
//   WorkingDirectory    REG_SZ, Binaries REG_MULTI_SZ   the AppContainer's
// Every call reads the registry again. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::u16string_view kPackageRepositoryKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModel\\PackageRepository\\Packages";
inline constexpr std::u16string_view kInstalledPackagesValue = u"QuillInstalledPackages";

// The folder the package manager installs packages into (protected: only
// the system writes there).
std::u16string PackageRootFolder();

// PackageFamilyNameFromFullName with its two-call protocol: `length` is the
// buffer's size in characters with the terminator; ERROR_INSUFFICIENT_BUFFER
// sets it to the size needed. ERROR_INVALID_PARAMETER for a text that is no
// full name (Name_Version_Architecture_ResourceId_PublisherId: a name of 3 to
// 50 letters, digits, '.' or '-', four decimal version parts, a known
// architecture, a publisher id of 13 base32 characters).
Win32Error PackageFamilyNameFromFullName(std::u16string_view fullName, std::uint32_t& length, char16_t* buffer);

enum class PackageSignatureKind { None, Developer, Enterprise, Store, System };

struct PackageVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;
};

// A Package object.
struct InstalledPackage {
  std::u16string fullName;    // Id.FullName
  std::u16string familyName;  // Id.FamilyName
  std::u16string publisher;   // Id.Publisher
  PackageVersion version;     // Id.Version (from the full name)
  std::u16string publisherDisplayName;
  std::u16string displayName;
  std::u16string description;
  std::u16string installLocation;
  PackageSignatureKind signatureKind = PackageSignatureKind::None;
  bool statusOk = true;  // Status.VerifyIsOK()
  bool isResourcePackage = false;
  std::vector<std::u16string> users;
  std::u16string appContainerSid;
  std::u16string workingDirectory;
  std::vector<std::u16string> binaries;
};

// FindPackage (empty user SID) or FindPackageForUser.
std::optional<InstalledPackage> FindPackage(std::u16string_view userSid, std::u16string_view fullName);
// FindPackages (empty user SID) or FindPackagesForUser of a family.
std::vector<InstalledPackage> FindPackages(std::u16string_view userSid, std::u16string_view familyName);

// INET_FIREWALL_APP_CONTAINER, its SIDs in text form.
struct AppContainerEntry {
  std::u16string appContainerSid;
  std::u16string userSid;
  std::u16string appContainerName;
  std::u16string displayName;
  std::u16string description;
  std::u16string packageFullName;
  std::u16string workingDirectory;
  std::vector<std::u16string> binaries;
};

// NetworkIsolationEnumAppContainers(0): one entry per package with an
// AppContainer SID and per user it is installed for (one with an empty user
// SID when it lists none). ERROR_SUCCESS or the registry's error.
Win32Error EnumAppContainers(std::vector<AppContainerEntry>& containers);

}  // namespace quill::platform
