#include <array>

#include "package/report_package.h"
#include "platform/folder_handles.h"
#include "platform/text.h"

namespace quill::report::package {

namespace {

constexpr std::string_view kSaveFailed = "The report package could not be saved to that location.";

bool CopyContent(platform::OpenFile& from, platform::OpenFile& to) {
  std::array<char, 65536> buffer{};
  for (;;) {
    std::size_t read = 0;
    if (from.Read(buffer, read) != platform::ERROR_SUCCESS) return false;
    if (read == 0) return true;
    if (to.Write(std::string_view(buffer.data(), read)) != platform::ERROR_SUCCESS) return false;
  }
}

bool OwnerMayWriteIn(const platform::FolderHandle& folder, std::uint32_t owner) {
  platform::OpenFileInformation information;
  return folder.Query(information) == platform::ERROR_SUCCESS && information.ownerUid == owner &&
         information.ownerMayWrite;
}

}  // namespace

// The copy is written to a new private file beside the destination and then
// renamed over it: an entry already there, a planted link included, is
// replaced itself and what it pointed to is never written.
std::optional<std::string> save_report_package(const ReportPackage& package, std::u16string_view destination) {
  platform::FolderHandle source_folder;
  std::u16string source_name;
  platform::OpenFile source;
  if (platform::FolderHandle::OpenParent(package.zip_path, source_folder, source_name) != platform::ERROR_SUCCESS ||
      source_folder.OpenChildFile(source_name, source) != platform::ERROR_SUCCESS) {
    return std::string(kSaveFailed);
  }
  platform::FolderHandle folder;
  std::u16string name;
  if (platform::FolderHandle::OpenParent(destination, folder, name) != platform::ERROR_SUCCESS ||
      !OwnerMayWriteIn(folder, package.owner_uid)) {
    return std::string(kSaveFailed);
  }
  const std::u16string temporary = u"." + name + u"." + platform::Utf8ToUtf16(package.report_id) + u".part";
  platform::OpenFile copy;
  if (folder.CreateChildFile(temporary, copy) != platform::ERROR_SUCCESS) return std::string(kSaveFailed);
  const bool copied = copy.SetOwner(package.owner_uid) == platform::ERROR_SUCCESS && CopyContent(source, copy);
  copy.Close();
  if (!copied || folder.RenameChild(temporary, name) != platform::ERROR_SUCCESS) {
    folder.DeleteChildFile(temporary);
    return std::string(kSaveFailed);
  }
  return std::nullopt;
}

}  // namespace quill::report::package
