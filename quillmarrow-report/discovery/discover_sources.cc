#include "discovery/discover_sources.h"

#include <variant>
#include <vector>

#include "discovery/file_vetting.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill::report::discovery {

namespace {

using platform::JoinWindowsPath;

struct FolderSource {
  std::string_view archive_prefix;
  std::optional<std::u16string_view> name_prefix;
  bool is_log_folder = false;
  DiagnosticCategory newest_category = DiagnosticCategory::logs_and_settings;
  std::uint8_t omission_categories = kLogFolderCategories;
};

std::string Display(std::u16string_view path) { return platform::Utf16ToUtf8(path); }

// Whether a listed name came through the host's listing intact: a name that
// is not valid UTF-8 there reads with U+FFFD and names no file.
bool IsValidName(std::u16string_view name) { return name.find(u'\uFFFD') == std::u16string_view::npos; }

bool NamePasses(const FolderSource& source, std::u16string_view name) {
  if (!IsValidName(name)) return false;
  return source.is_log_folder ? is_log_file_name(name, *source.name_prefix)
                              : is_dump_file_name(name, source.name_prefix);
}

// The skip reason of a folder, or the candidates it lists.
std::variant<std::string, std::vector<Candidate>> ListCandidates(std::u16string_view folder,
                                                                 const FolderSource& source) {
  if (!is_absolute_path(folder)) return std::string("Skipped because the configured folder is not absolute.");
  if (has_reparse_point_on_the_way(folder)) return std::string("Skipped because the folder is a reparse point.");
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(folder, entries) != platform::ERROR_SUCCESS) {
    return std::string("The folder could not be read.");
  }
  std::vector<Candidate> candidates;
  for (const platform::FolderEntry& entry : entries) {
    if (NamePasses(source, entry.name)) candidates.push_back({entry.name, JoinWindowsPath(folder, entry.name)});
  }
  return candidates;
}

void AddFolder(DiscoveryResult& result, std::u16string_view folder, const FolderSource& source) {
  if (!read_attributes(folder)) return;
  auto listed = ListCandidates(folder, source);
  if (auto* reason = std::get_if<std::string>(&listed)) {
    if (read_attributes(folder)) result.omissions.push_back({Display(folder), *reason, source.omission_categories});
    return;
  }
  auto& candidates = std::get<std::vector<Candidate>>(listed);
  newest_first(candidates);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const bool newest = i == 0;
    DiagnosticCategory category = DiagnosticCategory::logs_and_settings;
    FilePriority priority = newest ? FilePriority::newest_log : FilePriority::older_log;
    if (!source.is_log_folder) {
      category = newest ? source.newest_category : DiagnosticCategory::older_dumps;
      priority = newest ? FilePriority::newest_dump : FilePriority::older_dump;
    }
    std::string archive_path = std::string(source.archive_prefix) + "/" + platform::Utf16ToUtf8(candidates[i].name);
    VetResult vetted = vet_file(candidates[i].path, std::move(archive_path), category, priority);
    if (auto* file = std::get_if<DiscoveredFile>(&vetted)) {
      result.files.push_back(std::move(*file));
    } else if (auto* skip = std::get_if<SkipReason>(&vetted)) {
      result.omissions.push_back({Display(candidates[i].path), std::move(skip->reason), CategoryBit(category)});
    }
  }
}

void NoteFullMemoryDump(DiscoveryResult& result, std::u16string_view path) {
  const auto attributes = read_attributes(path);
  if (!attributes || attributes->type != platform::FileType::Regular) return;
  platform::FileAttributeData own;
  if (platform::QueryFileAttributeData(path, platform::LinkFollowing::DoNotFollow, own) == platform::ERROR_SUCCESS &&
      own.type == platform::FileType::Symlink) {
    return;
  }
  result.full_memory_dump = FullMemoryDump{std::u16string(path), attributes->size};
}

// Whether `path` lies below `folder` (names compared without regard to case).
bool IsBelow(std::u16string_view path, std::u16string_view folder) {
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.remove_suffix(1);
  if (path.size() <= folder.size() + 1) return false;
  const char16_t separator = path[folder.size()];
  return (separator == u'\\' || separator == u'/') &&
         platform::AsciiLower(path.substr(0, folder.size())) == platform::AsciiLower(folder);
}

// What lies in the invoking user's folders must be that user's own.
void RequireInvokingOwner(DiscoveryResult& result, const InvokingFolders& folders) {
  for (DiscoveredFile& file : result.files) {
    if (IsBelow(file.path, folders.local) || IsBelow(file.path, folders.roaming)) {
      file.required_owner = result.invoking_uid;
    }
  }
}

// The registry's folder, expanded, else the default.
std::u16string ConfiguredFolder(std::u16string_view key, std::u16string_view value, const InvokingFolders& folders,
                                std::u16string fallback) {
  const std::optional<std::u16string> configured = read_machine_string(key, value);
  return configured ? expand_path_variables(*configured, folders) : fallback;
}

}  // namespace

void add_log_folder(DiscoveryResult& result, std::u16string_view folder, std::string_view archive_prefix,
                    std::u16string_view name_prefix) {
  AddFolder(result, folder, FolderSource{archive_prefix, name_prefix, true});
}

void add_dump_folder(DiscoveryResult& result, std::u16string_view folder, std::string_view archive_prefix,
                     std::optional<std::u16string_view> name_prefix, DiagnosticCategory newest_category) {
  const std::uint8_t categories = newest_category == DiagnosticCategory::latest_bsod_dump
                                      ? kSystemDumpFolderCategories
                                      : kAppDumpFolderCategories;
  AddFolder(result, folder, FolderSource{archive_prefix, name_prefix, false, newest_category, categories});
}

void add_settings_file(DiscoveryResult& result, std::u16string_view path, std::string archive_path) {
  VetResult vetted =
      vet_file(path, std::move(archive_path), DiagnosticCategory::logs_and_settings, FilePriority::settings_file);
  if (auto* file = std::get_if<DiscoveredFile>(&vetted)) {
    result.files.push_back(std::move(*file));
  } else if (auto* skip = std::get_if<SkipReason>(&vetted)) {
    result.omissions.push_back({Display(path), std::move(skip->reason), kLogFolderCategories});
  }
}

DiscoveryResult discover_sources(const ReporterOptions& options) {
  const InvokingFolders folders{options.invoking_local_app_data, options.invoking_roaming_app_data};
  const std::u16string& local = folders.local;
  const std::u16string& roaming = folders.roaming;
  const std::u16string service_data = JoinWindowsPath(program_data(), u"Tallowmere\\Quillmarrow");
  const std::u16string system = system_root();
  constexpr std::u16string_view crash_control = u"SYSTEM\\CurrentControlSet\\Control\\CrashControl";

  DiscoveryResult result;
  add_log_folder(result, JoinWindowsPath(local, u"Tallowmere/Quillmarrow/logs"), "logs/browser-host",
                 u"quillbrowserhost");
  add_settings_file(result, JoinWindowsPath(JoinWindowsPath(roaming, u"com.tallowmere.quillmarrow"), u"ui-settings.json"),
                    "settings/ui-settings.json");
  add_log_folder(result, JoinWindowsPath(JoinWindowsPath(local, u"com.tallowmere.quillmarrow"), u"logs"), "logs/ui",
                 u"quillui");
  add_settings_file(result, JoinWindowsPath(JoinWindowsPath(roaming, u"mere.tallow.quillmarrow"), u"ui-settings.json"),
                    "settings/legacy-ui-settings.json");
  add_log_folder(result, JoinWindowsPath(JoinWindowsPath(local, u"mere.tallow.quillmarrow"), u"logs"),
                 "logs/ui-legacy", u"quillui");
  add_settings_file(result, JoinWindowsPath(service_data, u"quillsvc-config.yaml"), "settings/quillsvc-config.yaml");
  add_log_folder(result, JoinWindowsPath(service_data, u"logs"), "logs/service", u"quillsvc");
  add_dump_folder(result,
                  ConfiguredFolder(u"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\quillui.exe",
                                   u"DumpFolder", folders, JoinWindowsPath(local, u"CrashDumps")),
                  "dumps/ui", u"quillui", DiagnosticCategory::latest_ui_dump);
  add_dump_folder(result,
                  ConfiguredFolder(u"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\quillsvc.exe",
                                   u"DumpFolder", folders, JoinWindowsPath(service_data, u"dumps")),
                  "dumps/service", u"quillsvc", DiagnosticCategory::latest_ui_dump);
  add_dump_folder(result,
                  ConfiguredFolder(crash_control, u"MinidumpDir", folders, JoinWindowsPath(system, u"Minidump")),
                  "dumps/bsod", std::nullopt, DiagnosticCategory::latest_bsod_dump);
  NoteFullMemoryDump(result,
                     ConfiguredFolder(crash_control, u"DumpFile", folders, JoinWindowsPath(system, u"MEMORY.DMP")));
  result.invoking_uid = options.invoking_uid;
  RequireInvokingOwner(result, folders);
  return result;
}

}  // namespace quill::report::discovery
