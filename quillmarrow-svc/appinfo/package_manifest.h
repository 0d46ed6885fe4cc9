// The few parts of a package's AppxManifest.xml the service reads, found by
// plain text search (the manifest is never parsed as XML), and the package
// folders and logos they lead to.
//
// Manifests are outside input: one is read only inside the package
// manager's protected root (platform/package_manager.h PackageRootFolder)
// and at most kMaxManifestBytes of it (a larger file reads as unreadable);
// a logo path that is absolute or leaves the package folder is refused.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct ManifestIdentity {
  std::string displayName;
  std::string publisherDisplayName;
  std::string description;
  std::string publisher;
  std::string version;
};

struct ManifestApplication {
  std::string id;          // never empty
  std::string executable;  // as written; empty when absent
};

// The trimmed text of the first <name>...</name> (an element with
// attributes is not found), its five predefined entities decoded in one
// pass; nothing when absent or blank.
std::optional<std::string> ReadXmlElementText(std::string_view text, std::string_view name);
// The value of the first name="..." in the range (a plain text search);
// nothing when absent, unterminated or empty. Not entity-decoded.
std::optional<std::string> ReadXmlAttribute(std::string_view text, std::string_view name);

// The manifest of a package root folder; nothing when it cannot be read, is
// too large or the folder is not under the protected root.
std::optional<std::string> ReadManifestText(std::u16string_view packageRoot);

ManifestIdentity ReadManifestIdentity(std::u16string_view packageRoot);
std::vector<ManifestApplication> ListManifestApplications(std::u16string_view packageRoot);

// The nearest folder at or above the path (its parent for a file; at most
// 16 folders) holding "AppxManifest.xml", within the protected root.
std::optional<std::u16string> FindPackageRoot(std::u16string_view path);

// The first usable logo of Square44x44Logo, Logo, Square150x150Logo in the
// range: its best scaled variant for 48 pixels, else the file itself.
std::optional<std::u16string> FindManifestLogo(std::u16string_view packageRoot, std::string_view text);

// The logo of the Application element whose Executable is `executable`
// (relative to the root), else the manifest's first logo.
std::optional<std::u16string> FindPackageLogo(std::u16string_view packageRoot, std::u16string_view executable);

// The executable made relative to the root, "/" as "\", lower-cased (ASCII);
// empty outside the root.
std::string NormalisedRelativeExecutable(std::u16string_view packageRoot, std::u16string_view path);

}  // namespace quill
