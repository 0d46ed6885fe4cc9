#include "appinfo/packaged_app_info.h"

#include <fmt/format.h>

#include <set>

#include "appinfo/indirect_strings.h"
#include "common/executable_path.h"
#include "common/package_version_path.h"
#include "common/text_conversion.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

std::uint64_t VersionNumber(const platform::PackageVersion& version) {
  return std::uint64_t{version.major} << 48 | std::uint64_t{version.minor} << 32 |
         std::uint64_t{version.build} << 16 | version.revision;
}

bool Exists(std::u16string_view path) {
  return !path.empty() && platform::QueryFileStatus(path).error == platform::ERROR_SUCCESS;
}

// The first candidate whose resolution is not empty, in UTF-8.
std::string FirstResolved(std::initializer_list<std::u16string_view> candidates, std::u16string_view root) {
  for (std::u16string_view candidate : candidates) {
    if (candidate.empty()) continue;
    if (std::u16string resolved = ResolveIndirectString(candidate, root); !resolved.empty()) {
      return WideToUtf8(resolved);
    }
  }
  return {};
}

std::string RelativeCandidate(std::u16string_view root, std::u16string_view path) {
  const std::u16string relative = platform::RelativeWindowsPath(path, root);
  if (relative.empty() || relative.starts_with(u"..")) return {};
  return NormalisedRelativeExecutable(root, path);
}

}  // namespace

std::optional<platform::InstalledPackage> FindInstalledPackage(std::u16string_view userSid,
                                                               std::u16string_view fullName,
                                                               std::u16string_view familyName) {
  if (fullName.empty() && familyName.empty()) return std::nullopt;
  if (!fullName.empty()) {
    if (std::optional<platform::InstalledPackage> package = platform::FindPackage(userSid, fullName)) return package;
  }
  if (familyName.empty()) return std::nullopt;
  std::optional<platform::InstalledPackage> best;
  for (platform::InstalledPackage& package : platform::FindPackages(userSid, familyName)) {
    if (package.isResourcePackage) continue;
    if (!best || VersionNumber(package.version) > VersionNumber(best->version)) best = std::move(package);
  }
  return best;
}

SignatureCheck PackageSignatureOf(const platform::InstalledPackage& package) {
  if (!package.statusOk) return {"invalid", "", "Installed package status is not healthy."};
  if (package.signatureKind == platform::PackageSignatureKind::None) return {"unsigned", "", "Package is unsigned."};
  const std::string publisher = WideToUtf8(package.publisher);
  if (publisher.empty()) return {"unavailable", "", "The trusted package publisher identity is unavailable."};
  switch (package.signatureKind) {
    case platform::PackageSignatureKind::Developer: return {"valid", publisher, "Trusted developer package signature."};
    case platform::PackageSignatureKind::Enterprise: return {"valid", publisher, "Trusted enterprise package signature."};
    case platform::PackageSignatureKind::Store: return {"valid", publisher, "Trusted Microsoft Store package signature."};
    case platform::PackageSignatureKind::System: return {"valid", publisher, "Trusted Windows system package signature."};
    case platform::PackageSignatureKind::None: break;
  }
  return {"valid", publisher, "Trusted package signature."};
}

std::optional<SignatureCheck> VerifyPackageSignature(std::string_view fullName, std::u16string_view userSid) {
  const std::optional<platform::InstalledPackage> package = FindInstalledPackage(userSid, Utf8ToWide(fullName), u"");
  if (!package) return std::nullopt;
  return PackageSignatureOf(*package);
}

bool IsInstalledPackageRoot(std::u16string_view root) {
  const std::u16string name = platform::WindowsFileName(root);
  if (!PackageFamilyNameOf(name)) return false;
  const std::optional<platform::InstalledPackage> package = platform::FindPackage(u"", name);
  return package && !package->installLocation.empty() &&
         platform::IsWithinWindowsFolder(root, package->installLocation) &&
         platform::IsWithinWindowsFolder(package->installLocation, root);
}

std::optional<std::u16string> PackageRootFromAppContainer(const AppContainerInfo& container) {
  if (!container.workingDirectory.empty()) {
    if (std::optional<std::u16string> root = FindPackageRoot(container.workingDirectory)) return root;
  }
  for (const std::u16string& binary : container.binaries) {
    if (std::optional<std::u16string> root = FindPackageRoot(binary)) return root;
  }
  return std::nullopt;
}

std::u16string PackageFullNameFor(const AppContainerInfo& container, const std::optional<std::u16string>& root) {
  if (root) {
    std::u16string name = platform::WindowsFileName(*root);
    if (name.empty()) name = platform::WindowsFileName(platform::WindowsParentPath(*root));
    if (PackageFamilyNameOf(name)) return name;
  }
  if (PackageFamilyNameOf(container.packageFullName)) return container.packageFullName;
  return {};
}

std::optional<ManifestApplication> ChooseManifestApplication(std::u16string_view root, const AppContainerInfo& container,
                                                             std::u16string_view executable) {
  std::vector<ManifestApplication> applications = ListManifestApplications(root);
  if (applications.size() == 1) return std::move(applications.front());
  if (applications.empty()) return std::nullopt;
  std::set<std::string> candidates;
  for (std::u16string_view path : {executable}) {
    if (std::string relative = RelativeCandidate(root, path); !relative.empty()) candidates.insert(relative);
  }
  for (const std::u16string& binary : container.binaries) {
    if (std::string relative = RelativeCandidate(root, binary); !relative.empty()) candidates.insert(relative);
  }
  std::optional<ManifestApplication> match;
  for (ManifestApplication& application : applications) {
    std::string normalised = application.executable;
    for (char& c : normalised) {
      if (c == '/') c = '\\';
    }
    if (!candidates.contains(platform::AsciiLower(normalised))) continue;
    if (match) return std::nullopt;  // ambiguous
    match = std::move(application);
  }
  return match;
}

PackagedAppInfo GetPackageInfo(std::u16string_view packageSid, std::u16string_view imagePath) {
  PackagedAppInfo info;
  if (packageSid.empty()) return info;
  const std::optional<AppContainerInfo> container = LookupAppContainer(packageSid);
  if (!container) return info;
  info.userSid = container->userSid;
  const std::u16string exe = ExecutablePathFromCommandLine(imagePath);
  std::optional<std::u16string> root = exe.empty() ? std::nullopt : FindPackageRoot(exe);
  if (!root) root = PackageRootFromAppContainer(*container);
  const ManifestIdentity manifest = root ? ReadManifestIdentity(*root) : ManifestIdentity{};
  const std::u16string fullName = PackageFullNameFor(*container, root);
  info.packageFamilyName = WideToUtf8(container->appContainerName);
  info.packageFullName = WideToUtf8(fullName);
  info.publisherName = manifest.publisher;
  info.fileVersion = manifest.version;

  std::u16string packageDisplayName;
  std::u16string packagePublisherDisplayName;
  std::u16string packageDescription;
  if (const auto package = FindInstalledPackage(container->userSid, fullName, container->appContainerName)) {
    info.packageFamilyName = WideToUtf8(package->familyName);
    info.packageFullName = WideToUtf8(package->fullName);
    info.publisherName = WideToUtf8(package->publisher);
    packagePublisherDisplayName = package->publisherDisplayName;
    packageDisplayName = package->displayName;
    packageDescription = package->description;
    info.fileVersion = fmt::format("{}.{}.{}.{}", package->version.major, package->version.minor,
                                   package->version.build, package->version.revision);
  }
  const std::u16string rootText = root.value_or(u"");
  const std::u16string manifestName = Utf8ToWide(manifest.displayName);
  const std::u16string manifestPublisher = Utf8ToWide(manifest.publisherDisplayName);
  const std::u16string manifestDescription = Utf8ToWide(manifest.description);
  info.displayName = FirstResolved({packageDisplayName, container->displayName, manifestName}, rootText);
  info.productName = info.displayName;
  info.companyName = FirstResolved({packagePublisherDisplayName, manifestPublisher}, rootText);
  info.description = FirstResolved({packageDescription, container->description, manifestDescription}, rootText);

  if (root) {
    const std::u16string executable = exe.empty() ? std::u16string(imagePath) : exe;
    if (const auto application = ChooseManifestApplication(*root, *container, executable)) {
      info.originalFileName = WideToUtf8(platform::WindowsFileName(Utf8ToWide(application->executable)));
      if (!info.packageFamilyName.empty()) info.aumid = fmt::format("{}!{}", info.packageFamilyName, application->id);
    }
    if (std::optional<std::u16string> logo = FindPackageLogo(*root, executable)) {
      info.iconSourcePath = std::move(*logo);
      return info;
    }
  }
  for (const std::u16string& binary : container->binaries) {
    if (Exists(binary)) {
      info.iconSourcePath = binary;
      return info;
    }
  }
  if (Exists(imagePath)) info.iconSourcePath = imagePath;
  return info;
}

}  // namespace quill
