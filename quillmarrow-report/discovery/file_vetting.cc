#include "discovery/file_vetting.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill::report::discovery {

namespace {

using platform::FileAttributeData;
using platform::FileType;
using platform::LinkFollowing;

// A relative path is read relative to the working folder, as Windows would.
std::u16string Resolved(std::u16string_view path) {
  if (is_absolute_path(path)) return std::u16string(path);
  std::u16string full;
  return platform::FullPathName(path, full) == platform::ERROR_SUCCESS ? full : std::u16string(path);
}

std::optional<FileAttributeData> ReadAttributes(std::u16string_view path, LinkFollowing links) {
  FileAttributeData data;
  if (platform::QueryFileAttributeData(Resolved(path), links, data) != platform::ERROR_SUCCESS) return std::nullopt;
  return data;
}

bool EndsWith(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_absolute_path(std::u16string_view path) { return platform::IsAbsoluteWindowsPath(path); }

std::optional<FileAttributeData> read_attributes(std::u16string_view path) {
  return ReadAttributes(path, LinkFollowing::Follow);
}

bool has_reparse_point_on_the_way(std::u16string_view path) {
  std::u16string current = Resolved(path);
  for (;;) {
    const auto own = ReadAttributes(current, LinkFollowing::DoNotFollow);
    if (own && own->type == FileType::Symlink) return true;
    std::u16string parent = platform::WindowsParentPath(current);
    if (parent == current || parent.empty()) return false;
    current = std::move(parent);
  }
}

VetResult vet_file(std::u16string_view path, std::string archive_path, DiagnosticCategory category,
                   FilePriority priority) {
  if (!is_absolute_path(path)) return SkipReason{"Skipped because the configured path is not absolute."};
  if (!read_attributes(path)) return std::monostate{};
  if (has_reparse_point_on_the_way(path)) return SkipReason{"Skipped because the path is a reparse point."};
  const auto attributes = read_attributes(path);
  if (!attributes) return SkipReason{"The file could not be inspected."};
  const auto own = ReadAttributes(path, LinkFollowing::DoNotFollow);
  if (attributes->type == FileType::Directory || (own && own->type == FileType::Symlink)) {
    return SkipReason{"Skipped because the path is not a regular file."};
  }
  return DiscoveredFile{std::u16string(path), std::move(archive_path), attributes->lastWriteTime, category, priority, std::nullopt};
}

void newest_first(std::vector<Candidate>& candidates) {
  // Each time is read once: a time read anew at every comparison can change
  // between two of them, and a sort with an inconsistent order is undefined.
  std::vector<std::pair<std::int64_t, Candidate>> timed;
  timed.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    const auto attributes = read_attributes(candidate.path);
    timed.emplace_back(attributes ? attributes->lastWriteTime : platform::kFileTimeUnixEpoch, std::move(candidate));
  }
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  candidates.clear();
  for (auto& [time, candidate] : timed) candidates.push_back(std::move(candidate));
}

bool is_log_file_name(std::u16string_view name, std::u16string_view prefix) {
  const std::u16string lower = platform::AsciiLower(name);
  return lower.starts_with(platform::AsciiLower(prefix)) && EndsWith(lower, u".log");
}

bool is_dump_file_name(std::u16string_view name, std::optional<std::u16string_view> prefix) {
  const std::u16string lower = platform::AsciiLower(name);
  if (!EndsWith(lower, u".dmp") || lower == u"memory.dmp") return false;
  return !prefix || lower.starts_with(platform::AsciiLower(*prefix));
}

}  // namespace quill::report::discovery
