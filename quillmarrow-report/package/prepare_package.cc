#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "discovery/machine_strings.h"
#include "package/manifest.h"
#include "package/package_folder.h"
#include "package/report_package.h"
#include "package/zip_writer.h"
#include "platform/clock.h"
#include "platform/folder_handles.h"
#include "platform/folder_security.h"
#include "platform/process_limits.h"
#include "platform/text.h"

namespace quill::report::package {

namespace {

using discovery::DiscoveredFile;
using discovery::Omission;

struct AcceptedFile {
  const DiscoveredFile* file = nullptr;
  platform::OpenFile handle;
  std::uint64_t size = 0;
  EntryReadNote note;
};

bool IsValidArchivePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find(':') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::vector<const DiscoveredFile*> SelectedFiles(const discovery::DiscoveryResult& discovery,
                                                 const ReportSelection& selection) {
  std::vector<const DiscoveredFile*> selected;
  for (const DiscoveredFile& file : discovery.files) {
    if (selection.include[static_cast<std::size_t>(file.category)]) selected.push_back(&file);
  }
  std::stable_sort(selected.begin(), selected.end(), [](const DiscoveredFile* a, const DiscoveredFile* b) {
    if (a->priority != b->priority) return a->priority < b->priority;
    return a->modified > b->modified;
  });
  return selected;
}

enum class OpenOutcome { Opened, CouldNotOpen, CouldNotInspect };

// A file of the invoking user's folders is that user's own, one the user may
// read: an elevated copy packs nothing the user could not read already.
bool OwnerFits(const DiscoveredFile& file, const platform::OpenFileInformation& information) {
  return !file.required_owner || (information.ownerUid == *file.required_owner && information.ownerMayRead);
}

// Opened through its folder without following a link anywhere on the way,
// and checked on that descriptor: a regular file with exactly one name, so
// that neither a link nor a hard link can lend it another file's contents,
// and of the owner its place asks for.
OpenOutcome OpenChecked(const DiscoveredFile& file, platform::OpenFile& handle, std::uint64_t& size) {
  platform::FolderHandle folder;
  std::u16string name;
  if (platform::FolderHandle::OpenParent(file.path, folder, name) != platform::ERROR_SUCCESS) {
    return OpenOutcome::CouldNotOpen;
  }
  if (const platform::Win32Error error = folder.OpenChildFile(name, handle); error != platform::ERROR_SUCCESS) {
    std::uint32_t attributes = 0;
    const bool is_link = error == platform::ERROR_CANT_RESOLVE_FILENAME &&
                         folder.ChildAttributes(name, attributes) == platform::ERROR_SUCCESS &&
                         (attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return is_link ? OpenOutcome::CouldNotInspect : OpenOutcome::CouldNotOpen;
  }
  platform::OpenFileInformation information;
  if (handle.Query(information) != platform::ERROR_SUCCESS || information.type != platform::FileType::Regular ||
      information.linkCount != 1 || !OwnerFits(file, information)) {
    handle.Close();
    return OpenOutcome::CouldNotInspect;
  }
  size = information.size;
  return OpenOutcome::Opened;
}

// Checks the selected files in order, keeping those that fit the budget.
void AcceptFiles(const std::vector<const DiscoveredFile*>& selected, std::deque<AcceptedFile>& accepted,
                 std::vector<Omission>& omissions) {
  std::uint64_t remaining = RAW_BUDGET_BYTES;
  for (const DiscoveredFile* file : selected) {
    const std::uint8_t bit = discovery::CategoryBit(file->category);
    if (!IsValidArchivePath(file->archive_path)) {
      omissions.push_back({platform::Utf16ToUtf8(file->path), "The generated archive name was invalid.", bit});
      continue;
    }
    platform::OpenFile handle;
    std::uint64_t size = 0;
    switch (OpenChecked(*file, handle, size)) {
      case OpenOutcome::CouldNotOpen:
        omissions.push_back({file->archive_path, "The file could not be opened.", bit});
        continue;
      case OpenOutcome::CouldNotInspect:
        omissions.push_back({file->archive_path, "The file could not be inspected after opening.", bit});
        continue;
      case OpenOutcome::Opened:
        break;
    }
    if (size > remaining) {
      omissions.push_back({file->archive_path, "Skipped to keep the report below 50 MiB.", bit});
      continue;
    }
    remaining -= size;
    accepted.push_back({file, std::move(handle), size, {}});
  }
}

// The message of the first entry whose content went wrong, if any.
std::optional<std::string> EntryFailure(const std::deque<AcceptedFile>& accepted) {
  for (const AcceptedFile& file : accepted) {
    if (file.note.read_failed) return fmt::format("{} could not be read completely.", file.file->archive_path);
    if (file.note.ended_short) {
      return fmt::format("{} changed while the report was being prepared. Please prepare the report again.",
                         file.file->archive_path);
    }
  }
  return std::nullopt;
}

// Writes the archive; the error message, or nothing on success.
std::optional<std::string> WriteArchive(const PackageFolder& folder, std::u16string_view zip_name,
                                        std::string manifest, std::deque<AcceptedFile>& accepted) {
  std::optional<platform::OpenFile> file = create_package_file(folder, zip_name);
  std::unique_ptr<ZipWriter> writer = file ? ZipWriter::Create(std::move(*file)) : nullptr;
  if (!writer) return std::string("The temporary report package could not be created.");
  if (!writer->AddBytes("report.json", std::move(manifest))) {
    return std::string("The report manifest could not be added to the package.");
  }
  for (AcceptedFile& entry : accepted) {
    if (!writer->AddFile(entry.file->archive_path, entry.handle, entry.size, entry.note)) {
      return fmt::format("{} could not be added to the report.", entry.file->archive_path);
    }
  }
  const bool finished = writer->Finish();
  if (writer->ManifestNote().read_failed) return std::string("The report manifest could not be written.");
  if (auto failure = EntryFailure(accepted)) return failure;
  if (!finished) return std::string("The report package could not be finalized.");
  return std::nullopt;
}

}  // namespace

std::uint8_t ReportSelection::Bits() const {
  std::uint8_t bits = 0;
  for (std::size_t i = 0; i < include.size(); ++i) {
    if (include[i]) bits |= static_cast<std::uint8_t>(1u << i);
  }
  return bits;
}

PackageOrError prepare_report_package(const discovery::DiscoveryResult& discovery, const ReportSelection& selection,
                                      std::string description, std::optional<std::string> email) {
  const std::optional<std::string> report_id = new_report_id();
  std::optional<PackageFolder> folder = report_id ? create_package_folder(*report_id) : std::nullopt;
  if (!folder) return std::string("The private report temporary folder could not be created.");
  const std::u16string zip_name = platform::Utf8ToUtf16("Quillmarrow-report-" + *report_id + ".zip");
  const std::u16string zip_path = folder->path + u"\\" + zip_name;
  const auto fail = [&](std::string message) -> PackageOrError {
    remove_file_and_folder(zip_path);
    return message;
  };

  std::vector<Omission> omissions;
  for (const Omission& omission : discovery.omissions) {
    if ((omission.categories & selection.Bits()) != 0) omissions.push_back(omission);
  }
  // Every accepted file stays open until its entry is written, as a Windows
  // handle would; thousands of small logs must not exhaust the descriptors.
  platform::RaiseOpenFileLimit();
  std::deque<AcceptedFile> accepted;  // stable addresses: libzip reads them at the end
  AcceptFiles(SelectedFiles(discovery, selection), accepted, omissions);
  if (accepted.empty()) return fail("No selected diagnostic files were available to include.");

  ReportManifest manifest{*report_id,
                          format_utc_time(platform::ClockSource::Current().SystemTimeAsFileTime()),
                          discovery::windows_version_text(),
                          std::move(description),
                          std::move(email),
                          {},
                          omissions};
  for (const AcceptedFile& file : accepted) {
    manifest.files.push_back({file.file->archive_path, file.size, format_utc_time(file.file->modified)});
  }
  std::optional<std::string> manifest_text = serialize_manifest(manifest);
  if (!manifest_text) return fail("The report description could not be written.");
  const std::uint64_t manifest_size = manifest_text->size();

  if (auto failure = WriteArchive(*folder, zip_name, std::move(*manifest_text), accepted)) {
    return fail(std::move(*failure));
  }
  accepted.clear();
  platform::FileAttributeData finished;
  if (platform::QueryFileAttributeData(zip_path, platform::LinkFollowing::DoNotFollow, finished) !=
      platform::ERROR_SUCCESS) {
    return fail("The report package size could not be checked.");
  }
  if (!package_size_allowed(finished.size)) return fail("The compressed report exceeds the 50 MiB upload limit.");
  return ReportPackage{zip_path,      *report_id,    std::move(manifest.files), std::move(omissions),
                       finished.size, manifest_size, discovery.invoking_uid};
}

void discard_package_files(const ReportPackage& package) { remove_file_and_folder(package.zip_path); }

}  // namespace quill::report::package
