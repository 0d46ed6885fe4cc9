// What diagnostics discovery finds: the files a report may carry, what it
// leaves out and why, and the system's full memory dump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill::report::discovery {

// Which include option selects a file; the values are the bit positions of
// Omission::categories and the indexes of a ReportSelection.
enum class DiagnosticCategory : std::uint8_t {
  logs_and_settings = 0,
  latest_ui_dump = 1,
  latest_bsod_dump = 2,
  older_dumps = 3,
};

// The packing order, ascending.
enum class FilePriority : std::uint8_t {
  settings_file = 0,
  newest_log = 1,
  newest_dump = 2,
  older_log = 3,
  older_dump = 4,
};

constexpr std::uint8_t CategoryBit(DiagnosticCategory category) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(category));
}
inline constexpr std::uint8_t kLogFolderCategories = 1;    // logs_and_settings
inline constexpr std::uint8_t kAppDumpFolderCategories = 10;  // latest_ui_dump, older_dumps
inline constexpr std::uint8_t kSystemDumpFolderCategories = 12;  // latest_bsod_dump, older_dumps
static_assert(kAppDumpFolderCategories ==
              (CategoryBit(DiagnosticCategory::latest_ui_dump) | CategoryBit(DiagnosticCategory::older_dumps)));
static_assert(kSystemDumpFolderCategories ==
              (CategoryBit(DiagnosticCategory::latest_bsod_dump) | CategoryBit(DiagnosticCategory::older_dumps)));

struct DiscoveredFile {
  std::u16string path;       // absolute Windows path
  std::string archive_path;  // entry name in the report archive, '/' separated
  std::int64_t modified = 0;  // FILETIME of the last write, as read by discovery
  DiagnosticCategory category = DiagnosticCategory::logs_and_settings;
  FilePriority priority = FilePriority::settings_file;
  // A file below the invoking folders is packed only when it is owned by,
  // and readable for, this account.
  std::optional<std::uint32_t> required_owner;

  bool operator==(const DiscoveredFile&) const = default;
};

struct Omission {
  std::string item;    // the folder's or file's path in display form
  std::string reason;  // one sentence
  std::uint8_t categories = 0;  // bit (1 << c) for each category concerned

  bool operator==(const Omission&) const = default;
};

struct FullMemoryDump {
  std::u16string path;
  std::uint64_t size = 0;

  bool operator==(const FullMemoryDump&) const = default;
};

struct DiscoveryResult {
  std::vector<DiscoveredFile> files;  // source order; newest first within a folder
  std::vector<Omission> omissions;    // in the order they arose
  std::optional<FullMemoryDump> full_memory_dump;
  std::uint32_t invoking_uid = 0;  // whose files these are (ReporterOptions)
};

}  // namespace quill::report::discovery
