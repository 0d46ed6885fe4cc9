// A file opened through an open folder (platform/folder_handles.h): reads and
// writes at offsets on the descriptor that was checked, GetFileInformationByHandle
// of it (type, size, link count, owner, last write time), and SetFilePointerEx.
// Because the file is never opened again by path, what a caller checks on it
// is what it reads, however the path changes afterwards. Move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/files.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace quill::platform {

struct OpenFileInformation {
  FileType type = FileType::Unknown;  // Regular, Directory or Other; never Symlink
  std::uint64_t size = 0;
  std::uint32_t linkCount = 0;        // hard links to the file
  std::uint32_t ownerUid = 0;         // host account (platform/account_sids.h maps it to a SID)
  bool ownerMayRead = false;          // what the owner's access entry allows
  bool ownerMayWrite = false;
  std::int64_t lastWriteTime = 0;     // FILETIME
};

enum class SeekOrigin { Begin, Current, End };

// GetFileInformationByHandle of any open descriptor, a folder's included.
Win32Error QueryOpenDescriptor(int fd, OpenFileInformation& out);

class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(OpenFile&&) noexcept = default;
  OpenFile& operator=(OpenFile&&) noexcept = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool IsOpen() const { return fd_.IsValid(); }
  Win32Error Query(OpenFileInformation& out) const;
  // Reads at most `buffer.size()` bytes at the current position; `read` is 0
  // at the end of the file. ERROR_INVALID_HANDLE when not open.
  Win32Error Read(std::span<char> buffer, std::size_t& read);
  // Writes all of `bytes` at the current position.
  Win32Error Write(std::string_view bytes);
  // Moves the position; ERROR_INVALID_PARAMETER before the beginning.
  Win32Error Seek(std::int64_t offset, SeekOrigin origin);
  Win32Error Position(std::uint64_t& out) const;
  // SetSecurityInfo(OWNER_SECURITY_INFORMATION) of the open file: hands it
  // to a host account (only an administrator may give a file away).
  Win32Error SetOwner(std::uint32_t uid);
  void Close() { fd_.Reset(); }

 private:
  friend class FolderHandle;
  explicit OpenFile(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace quill::platform
