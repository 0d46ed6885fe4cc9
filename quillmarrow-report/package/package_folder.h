// The private folder of one report build, ReportTemp\<report id> in the
// user's temporary folder, and the ZIP file in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/folder_handles.h"
#include "platform/open_file.h"

namespace quill::report::package {

// A random version 4 UUID from the cryptographic generator, lower case and
// hyphenated; nothing when the generator fails.
std::optional<std::string> new_report_id();

struct PackageFolder {
  std::u16string path;  // ...\Tallowmere\Quillmarrow\ReportTemp\<id>
  platform::FolderHandle handle;
};

// Creates the missing parents, then the report's own folder new and private
// (only its owner may enter it), reached without following any link: a link
// planted on the way fails the creation.
std::optional<PackageFolder> create_package_folder(std::string_view report_id);

// Creates the ZIP file new in the folder (never through a link, never an
// existing file), readable and writable by its owner only.
std::optional<platform::OpenFile> create_package_file(const PackageFolder& folder, std::u16string_view name);

// Deletes a file and then the folder that held it, when that is empty;
// failures are ignored.
void remove_file_and_folder(std::u16string_view file_path);

}  // namespace quill::report::package
