// Packaged applications: the package behind an AppContainer SID or an
// installation folder, its texts, identity, chosen Application element,
// icon source and signature state. Stateless apart from the AppContainer
// cache; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "appinfo/app_container_cache.h"
#include "appinfo/package_manifest.h"
#include "appinfo/signature_verification.h"
#include "database/app_metadata_record.h"
#include "platform/package_manager.h"

namespace quill {

// The texts the application's metadata row takes, with the package's user
// and the file its icon comes from.
struct PackagedAppInfo : AppMetadataTexts {
  std::u16string userSid;
  std::u16string iconSourcePath;
};

// The installed package by full name (with a user SID: that user's), else
// the newest non-resource package of the family.
std::optional<platform::InstalledPackage> FindInstalledPackage(std::u16string_view userSid,
                                                               std::u16string_view fullName,
                                                               std::u16string_view familyName);

// "invalid" when unhealthy, "unsigned" without a signature, else "valid"
// with the publisher and the kind's sentence.
SignatureCheck PackageSignatureOf(const platform::InstalledPackage& package);

// The installed package's verdict; nothing when it is not installed.
std::optional<SignatureCheck> VerifyPackageSignature(std::string_view fullName, std::u16string_view userSid);

// Whether `root` is the install location the package manager reports for
// the package its folder is named after: only then does the package's
// identity, and its signature, belong to files inside it.
bool IsInstalledPackageRoot(std::u16string_view root);

std::optional<std::u16string> PackageRootFromAppContainer(const AppContainerInfo& container);
std::u16string PackageFullNameFor(const AppContainerInfo& container, const std::optional<std::u16string>& root);

// The only application, else the one whose Executable is the executable or
// a container binary (none when two match).
std::optional<ManifestApplication> ChooseManifestApplication(std::u16string_view root, const AppContainerInfo& container,
                                                             std::u16string_view executable);

// Everything known of the package SID's application; all empty when the SID
// has no AppContainer.
PackagedAppInfo GetPackageInfo(std::u16string_view packageSid, std::u16string_view imagePath);

}  // namespace quill
