#include "platform/volumes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/text.h"

namespace quill::platform {

namespace {

constexpr std::u16string_view kDevicePrefix = u"\\Device\\";
constexpr std::u16string_view kDeviceVolumePrefix = u"\\Device\\HarddiskVolume";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

bool IsLetter(char16_t c) { return UpperAscii(c) >= u'A' && UpperAscii(c) <= u'Z'; }

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsOrdinalIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Characters the platform refuses in a file name.
bool IsInvalidNameUnit(char16_t c) {
  return c < 0x20 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos;
}

std::string NormalHostRoot(const std::string& root) {
  std::string normal = std::filesystem::path(root).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// One name below a drive: as given, and as the host spells it.
struct PathPart {
  std::u16string_view name;
  std::string utf8;
};

// The parts of `rest` with "." and ".." resolved.
Win32Error SplitParts(std::u16string_view rest, std::vector<PathPart>& parts) {
  std::size_t i = 0;
  while (i < rest.size()) {
    if (IsSeparator(rest[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::u16string_view part = rest.substr(i, end - i);
    i = end;
    if (part == u".") continue;
    if (part == u"..") {
      if (parts.empty()) return ERROR_PATH_NOT_FOUND;
      parts.pop_back();
      continue;
    }
    if (std::any_of(part.begin(), part.end(), IsInvalidNameUnit)) return ERROR_INVALID_NAME;
    std::optional<std::string> utf8 = Utf16ToUtf8Strict(part);
    if (!utf8) return ERROR_INVALID_NAME;
    parts.push_back({part, std::move(*utf8)});
  }
  return ERROR_SUCCESS;
}

void AppendName(std::string& hostPath, std::string_view name) {
  if (hostPath.empty() || hostPath.back() != '/') hostPath += '/';
  hostPath += name;
}

bool HostEntryExists(const std::string& hostPath) {
  struct stat status {};
  return lstat(hostPath.c_str(), &status) == 0;
}

struct CloseFolderStream {
  void operator()(DIR* stream) const { closedir(stream); }
};
using FolderStream = std::unique_ptr<DIR, CloseFolderStream>;

// The entry of `folder` that equals `name` without regard to case, the least
// in byte order when several do (the host's listing order is not stable);
// nothing when none does or the folder cannot be listed.
std::optional<std::string> FindEntryIgnoringCase(const std::string& folder, std::u16string_view name) {
  FolderStream stream(opendir(folder.c_str()));
  if (!stream) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(stream.get())) {
    const std::string_view entryName = entry->d_name;
    if (found && entryName >= *found) continue;
    const std::optional<std::u16string> wide = Utf8ToUtf16Strict(entryName);
    if (wide && EqualsOrdinalIgnoreCase(*wide, name)) found = std::string(entryName);
  }
  return found;
}

// The host path of `parts` below `root`. The folders are read only when the
// path as given does not exist, and only down to the first part no entry
// matches: nothing can exist below it, so the rest is kept as given.
std::string MatchHostPath(const std::string& root, const std::vector<PathPart>& parts) {
  std::string exact = root;
  for (const PathPart& part : parts) AppendName(exact, part.utf8);
  if (parts.empty() || HostEntryExists(exact)) return exact;
  std::string matched = root;
  std::size_t i = 0;
  for (; i < parts.size(); ++i) {
    std::string candidate = matched;
    AppendName(candidate, parts[i].utf8);
    if (!HostEntryExists(candidate)) {
      const std::optional<std::string> entry = FindEntryIgnoringCase(matched, parts[i].name);
      if (!entry) break;
      candidate = matched;
      AppendName(candidate, *entry);
    }
    matched = std::move(candidate);
  }
  for (; i < parts.size(); ++i) AppendName(matched, parts[i].utf8);
  return matched;
}

std::atomic<const VolumeTable*> g_override{nullptr};

}  // namespace

VolumeTable::VolumeTable(std::vector<Volume> volumes) : volumes_(std::move(volumes)) {
  for (Volume& v : volumes_) {
    if (!IsLetter(v.letter)) throw std::invalid_argument("volume letter outside A-Z");
    v.letter = UpperAscii(v.letter);
    if (v.hostRoot.empty() || v.hostRoot.front() != '/') {
      throw std::invalid_argument("volume host root is not absolute: " + v.hostRoot);
    }
    if (v.deviceName.empty()) throw std::invalid_argument("volume without device name");
    v.hostRoot = NormalHostRoot(v.hostRoot);
  }
  std::sort(volumes_.begin(), volumes_.end(),
            [](const Volume& a, const Volume& b) { return a.letter < b.letter; });
  for (std::size_t i = 0; i < volumes_.size(); ++i) {
    for (std::size_t j = i + 1; j < volumes_.size(); ++j) {
      if (volumes_[i].letter == volumes_[j].letter ||
          EqualsOrdinalIgnoreCase(volumes_[i].deviceName, volumes_[j].deviceName)) {
        throw std::invalid_argument("volume letter or device name listed twice");
      }
    }
  }
}

VolumeTable VolumeTable::FromMachineRoot(const std::string& machineRoot) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(machineRoot, error);
  if (error) return VolumeTable();
  std::vector<Volume> volumes;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    const std::filesystem::path folder = root / std::string(1, static_cast<char>(letter));
    if (!std::filesystem::is_directory(folder, error)) continue;
    volumes.push_back({letter, DeviceNameForLetter(letter), std::filesystem::canonical(folder, error).string()});
    if (error) volumes.pop_back();
  }
  return VolumeTable(std::move(volumes));
}

const VolumeTable& VolumeTable::Current() {
  if (const VolumeTable* table = g_override.load(std::memory_order_acquire)) return *table;
  static const VolumeTable machine = [] {
    const char* root = std::getenv("QUILL_ROOT");
    return (root && *root) ? FromMachineRoot(root) : VolumeTable();
  }();
  return machine;
}

std::u16string VolumeTable::DeviceNameForLetter(char16_t letter) {
  if (!IsLetter(letter)) return {};
  return std::u16string(kDeviceVolumePrefix) +
         Utf8ToUtf16(std::to_string(UpperAscii(letter) - u'A' + 1));
}

const Volume* VolumeTable::FindDevice(std::u16string_view deviceName) const {
  for (const Volume& v : volumes_)
    if (EqualsOrdinalIgnoreCase(v.deviceName, deviceName)) return &v;
  return nullptr;
}

const Volume* VolumeTable::FindLetter(char16_t letter) const {
  for (const Volume& v : volumes_)
    if (v.letter == UpperAscii(letter)) return &v;
  return nullptr;
}

Win32Error VolumeTable::Resolve(std::u16string_view path, std::string& hostPath) const {
  hostPath.clear();
  // Bounds the folder reads a hostile path can cause.
  if (path.size() > kMaxWindowsPathLength) return ERROR_FILENAME_EXCED_RANGE;
  // The extended-length prefixes only turn off the platform's own
  // normalisation; the volume part that follows is the same.
  if (StartsWithIgnoringCase(path, u"\\\\?\\GLOBALROOT\\")) {
    path.remove_prefix(14);  // keeps the device path's leading backslash
  } else if (path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\")) {
    path.remove_prefix(4);
  } else if (path.starts_with(u"\\\\.\\")) {
    return ERROR_PATH_NOT_FOUND;  // the device namespace holds no files here
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    return ERROR_BAD_NETPATH;
  }

  const Volume* volume = nullptr;
  std::u16string_view rest;
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == u':' && IsSeparator(path[2])) {
    volume = FindLetter(path[0]);
    rest = path.substr(2);
  } else if (path.size() == 2 && IsLetter(path[0]) && path[1] == u':') {
    return ERROR_PATH_NOT_FOUND;  // the current folder of a drive: there is none
  } else if (StartsWithIgnoringCase(path, kDevicePrefix)) {
    std::size_t end = kDevicePrefix.size();
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    volume = FindDevice(path.substr(0, end));
    rest = path.substr(end);
  } else {
    return ERROR_PATH_NOT_FOUND;
  }
  if (volume == nullptr) return ERROR_PATH_NOT_FOUND;
  std::vector<PathPart> parts;
  if (Win32Error error = SplitParts(rest, parts); error != ERROR_SUCCESS) return error;
  hostPath = MatchHostPath(volume->hostRoot, parts);
  return ERROR_SUCCESS;
}

std::optional<std::string> VolumeTable::ToHostPath(std::u16string_view windowsPath) const {
  std::string hostPath;
  if (Resolve(windowsPath, hostPath) != ERROR_SUCCESS) return std::nullopt;
  return hostPath;
}

std::optional<std::u16string> VolumeTable::ToWindowsPath(std::string_view hostPath) const {
  if (hostPath.empty() || hostPath.front() != '/') return std::nullopt;
  const std::string normal = NormalHostRoot(std::string(hostPath));
  const Volume* best = nullptr;
  for (const Volume& v : volumes_) {
    const bool under = normal == v.hostRoot ||
                       (normal.starts_with(v.hostRoot) &&
                        (v.hostRoot == "/" || normal[v.hostRoot.size()] == '/'));
    if (under && (best == nullptr || v.hostRoot.size() > best->hostRoot.size())) best = &v;
  }
  if (best == nullptr) return std::nullopt;
  std::string_view below = std::string_view(normal).substr(best->hostRoot == "/" ? 0 : best->hostRoot.size());
  while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  if (below.find('\\') != std::string_view::npos) return std::nullopt;
  std::optional<std::u16string> rest = Utf8ToUtf16Strict(below);
  if (!rest) return std::nullopt;
  std::replace(rest->begin(), rest->end(), u'/', u'\\');
  return std::u16string{best->letter, u':', u'\\'} + *rest;
}

std::optional<std::u16string> VolumeTable::DeviceNameOfDrive(std::u16string_view driveName) const {
  if (driveName.size() != 2 || driveName[1] != u':' || !IsLetter(driveName[0])) return std::nullopt;
  const Volume* volume = FindLetter(driveName[0]);
  if (volume == nullptr) return std::nullopt;
  return volume->deviceName;
}

std::vector<std::u16string> VolumeTable::LogicalDriveStrings() const {
  std::vector<std::u16string> drives;
  for (const Volume& v : volumes_) drives.push_back(std::u16string{v.letter, u':', u'\\'});
  return drives;
}

ScopedVolumeTableOverride::ScopedVolumeTableOverride(const VolumeTable& table)
    : previous_(g_override.exchange(&table, std::memory_order_acq_rel)) {}

ScopedVolumeTableOverride::~ScopedVolumeTableOverride() {
  g_override.store(previous_, std::memory_order_release);
}

}  // namespace quill::platform
