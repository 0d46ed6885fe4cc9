#include "package/package_folder.h"

#include <openssl/rand.h>

#include <array>
#include <fmt/format.h>

#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill::report::package {

std::optional<std::string> new_report_id() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

std::optional<PackageFolder> create_package_folder(std::string_view report_id) {
  const std::u16string parent =
      platform::JoinWindowsPath(platform::GetTempFolder(), u"Tallowmere\\Quillmarrow\\ReportTemp");
  if (platform::CreateFolderTree(parent) != platform::ERROR_SUCCESS) return std::nullopt;
  platform::FolderHandle parent_handle;
  if (platform::FolderHandle::Open(parent, parent_handle) != platform::ERROR_SUCCESS) return std::nullopt;
  const std::u16string name = platform::Utf8ToUtf16(report_id);
  PackageFolder folder{platform::JoinWindowsPath(parent, name), {}};
  if (parent_handle.CreatePrivateChildFolder(name, folder.handle) != platform::ERROR_SUCCESS) return std::nullopt;
  return folder;
}

std::optional<platform::OpenFile> create_package_file(const PackageFolder& folder, std::u16string_view name) {
  platform::OpenFile file;
  if (folder.handle.CreateChildFile(name, file) != platform::ERROR_SUCCESS) return std::nullopt;
  return file;
}

void remove_file_and_folder(std::u16string_view file_path) {
  platform::FolderHandle folder;
  std::u16string name;
  if (platform::FolderHandle::OpenParent(file_path, folder, name) != platform::ERROR_SUCCESS) return;
  folder.DeleteChildFile(name);
  const std::u16string folder_path = platform::WindowsParentPath(file_path);
  platform::FolderHandle above;
  std::u16string folder_name;
  if (platform::FolderHandle::OpenParent(folder_path, above, folder_name) != platform::ERROR_SUCCESS) return;
  above.RemoveChildFolder(folder_name);
}

}  // namespace quill::report::package
