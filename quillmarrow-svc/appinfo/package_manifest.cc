#include "appinfo/package_manifest.h"

#include "appinfo/logo_assets.h"
#include "common/text_conversion.h"
#include "platform/files.h"
#include "platform/package_manager.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

constexpr std::size_t kMaxRootSearchFolders = 16;
constexpr std::u16string_view kManifestName = u"AppxManifest.xml";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string DecodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    bool replaced = false;
    if (text[at] == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (text.substr(at).starts_with(entity)) {
          out += character;
          at += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

std::string NormaliseExecutable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return platform::AsciiLower(out);
}

// A manifest's relative file name inside the root: no drive, no leading
// separator, no "." or ".." part.
bool IsInsidePackageName(std::u16string_view relative) {
  return !relative.empty() && platform::WindowsRootLength(relative) == 0 && !platform::HasDotComponents(relative);
}

}  // namespace

std::optional<std::string> ReadXmlElementText(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view trimmed = Trim(text.substr(start + open.size(), end - start - open.size()));
  if (trimmed.empty()) return std::nullopt;
  return DecodeEntities(trimmed);
}

std::optional<std::string> ReadXmlAttribute(std::string_view text, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const std::size_t start = text.find(key);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t valueAt = start + key.size();
  const std::size_t end = text.find('"', valueAt);
  if (end == std::string_view::npos || end == valueAt) return std::nullopt;
  return std::string(text.substr(valueAt, end - valueAt));
}

std::optional<std::string> ReadManifestText(std::u16string_view packageRoot) {
  if (!platform::IsWithinWindowsFolder(packageRoot, platform::PackageRootFolder())) return std::nullopt;
  std::string text;
  if (platform::ReadWholeFileUpTo(platform::JoinWindowsPath(packageRoot, kManifestName), kMaxManifestBytes, text) !=
      platform::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return text;
}

ManifestIdentity ReadManifestIdentity(std::u16string_view packageRoot) {
  ManifestIdentity identity;
  const std::optional<std::string> text = ReadManifestText(packageRoot);
  if (!text) return identity;
  identity.displayName = ReadXmlElementText(*text, "DisplayName").value_or("");
  identity.publisherDisplayName = ReadXmlElementText(*text, "PublisherDisplayName").value_or("");
  identity.description = ReadXmlElementText(*text, "Description").value_or("");
  if (const std::size_t tag = text->find("<Identity"); tag != std::string::npos) {
    const std::size_t end = text->find('>', tag);
    const std::string_view range =
        std::string_view(*text).substr(tag, end == std::string::npos ? std::string::npos : end - tag);
    identity.publisher = ReadXmlAttribute(range, "Publisher").value_or("");
    identity.version = ReadXmlAttribute(range, "Version").value_or("");
  }
  return identity;
}

std::vector<ManifestApplication> ListManifestApplications(std::u16string_view packageRoot) {
  std::vector<ManifestApplication> applications;
  const std::optional<std::string> text = ReadManifestText(packageRoot);
  if (!text) return applications;
  constexpr std::string_view kTag = "<Application";
  std::size_t at = 0;
  while ((at = text->find(kTag, at)) != std::string::npos) {
    const std::size_t after = at + kTag.size();
    if (after >= text->size()) break;
    const char next = (*text)[after];
    if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n') {
      at = after;
      continue;
    }
    const std::size_t end = text->find('>', after);
    if (end == std::string::npos) break;
    const std::string_view tag = std::string_view(*text).substr(at, end - at);
    if (std::optional<std::string> id = ReadXmlAttribute(tag, "Id")) {
      applications.push_back({std::move(*id), ReadXmlAttribute(tag, "Executable").value_or("")});
    }
    at = end + 1;
  }
  return applications;
}

std::optional<std::u16string> FindPackageRoot(std::u16string_view path) {
  const platform::FileStatus status = platform::QueryFileStatus(path);
  if (status.error != platform::ERROR_SUCCESS) return std::nullopt;
  std::u16string folder =
      status.type == platform::FileType::Directory ? std::u16string(path) : platform::WindowsParentPath(path);
  const std::u16string packageRoot = platform::PackageRootFolder();
  for (std::size_t checked = 0; checked < kMaxRootSearchFolders; ++checked) {
    // Only the package manager's folder holds manifests worth trusting: above
    // it no folder can be a package's, so nothing there is probed.
    if (!platform::IsWithinWindowsFolder(folder, packageRoot)) return std::nullopt;
    if (platform::QueryFileStatus(platform::JoinWindowsPath(folder, kManifestName)).error == platform::ERROR_SUCCESS) {
      return folder;
    }
    std::u16string parent = platform::WindowsParentPath(folder);
    if (parent == folder) return std::nullopt;
    folder = std::move(parent);
  }
  return std::nullopt;
}

std::optional<std::u16string> FindManifestLogo(std::u16string_view packageRoot, std::string_view text) {
  for (std::string_view name : {"Square44x44Logo", "Logo", "Square150x150Logo"}) {
    const std::optional<std::string> value = ReadXmlAttribute(text, name);
    if (!value || value->starts_with("ms-resource:")) continue;
    const std::u16string relative = Utf8ToWide(*value);
    if (!IsInsidePackageName(relative)) continue;
    const std::u16string candidate = platform::JoinWindowsPath(packageRoot, relative);
    if (std::optional<std::u16string> asset = ResolveLogoAsset(candidate, 48)) return asset;
    if (platform::QueryFileStatus(candidate).type == platform::FileType::Regular) return candidate;
  }
  return std::nullopt;
}

std::string NormalisedRelativeExecutable(std::u16string_view packageRoot, std::u16string_view path) {
  return NormaliseExecutable(WideToUtf8(platform::RelativeWindowsPath(path, packageRoot)));
}

std::optional<std::u16string> FindPackageLogo(std::u16string_view packageRoot, std::u16string_view executable) {
  const std::optional<std::string> text = ReadManifestText(packageRoot);
  if (!text) return std::nullopt;
  const std::string relative = executable.empty() ? std::string() : NormalisedRelativeExecutable(packageRoot, executable);
  if (!relative.empty()) {
    constexpr std::string_view kTag = "<Application";
    std::size_t at = text->find(kTag);
    while (at != std::string::npos) {
      const std::size_t close = text->find('>', at);
      const std::size_t next = close == std::string::npos ? std::string::npos : text->find(kTag, close);
      const std::string_view segment =
          std::string_view(*text).substr(at, next == std::string::npos ? std::string::npos : next - at);
      const std::optional<std::string> segmentExecutable = ReadXmlAttribute(segment, "Executable");
      if (segmentExecutable && NormaliseExecutable(*segmentExecutable) == relative) {
        if (std::optional<std::u16string> logo = FindManifestLogo(packageRoot, segment)) return logo;
      }
      at = next;
    }
  }
  return FindManifestLogo(packageRoot, *text);
}

}  // namespace quill
