// Files and folders by Windows path, mapped through the volume table
// (platform/volumes.h). Every call reports the platform's Win32 error instead
// of throwing, and first checks for an injected fault of its operation
// (platform/fault_injection.h), before it looks at the path at all.
//
// Errors common to every call: the volume table's path errors
// (ERROR_PATH_NOT_FOUND for a path on no volume, ERROR_INVALID_NAME, ...);
// ERROR_FILE_NOT_FOUND when the last part is missing in an existing folder;
// ERROR_PATH_NOT_FOUND when a folder on the way is missing or is a file;
// ERROR_ACCESS_DENIED when the host refuses; ERROR_CANT_RESOLVE_FILENAME for
// a loop of links.
//
// Share modes hold between the machine's processes: a file open with sharing
// limited to reading (OpenFileForReading with FileShare::Read) cannot be
// opened for writing, deleted or renamed (ERROR_SHARING_VIOLATION), and
// cannot be opened so while someone has it open for writing. Every other
// opener shares everything.
//
// A durable replace of a file: OpenFileForWriting(temp, CreateAlways), Write,
// Flush, Close, ReplaceFileByRename(temp, target), FlushFolder(folder).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

enum class FileType {
  Unknown,    // the status could not be read: see the error
  NotFound,   // nothing there: the error says why
  Regular,
  Directory,
  Symlink,    // only from QueryLinkStatus
  Other,      // a device, socket or pipe
};

struct FileStatus {
  FileType type = FileType::Unknown;
  Win32Error error = ERROR_SUCCESS;  // ERROR_SUCCESS exactly when the type is known to exist
};

// The status of the path, following links (std::filesystem::status with an
// error code). NotFound for ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED, ERROR_INVALID_NAME and
// ERROR_DIRECTORY (a dangling link too); Unknown for any other error.
// Operation "file.status".
FileStatus QueryFileStatus(std::u16string_view path);
// The same without following a link at the last part: a link is Symlink.
FileStatus QueryLinkStatus(std::u16string_view path);

// The whole contents of a file. ERROR_ACCESS_DENIED for a folder or anything
// else that is not a regular file (a pipe, a device).
// Operations "file.open", then "file.read".
Win32Error ReadWholeFile(std::u16string_view path, std::string& contents);

// The whole contents of a file of at most `limit` bytes; ERROR_INVALID_DATA
// for a longer one (nothing past the cap is read). Otherwise as
// ReadWholeFile. Operation "file.open".
Win32Error ReadWholeFileUpTo(std::u16string_view path, std::size_t limit, std::string& contents);

// The first `count` bytes of a file (fewer when it is shorter). Errors as
// ReadWholeFile. Operation "file.open".
Win32Error ReadFileHead(std::u16string_view path, std::size_t count, std::string& contents);

// CreateFileW's creation dispositions.
enum class CreateDisposition {
  CreateNew,     // ERROR_FILE_EXISTS when anything is there
  CreateAlways,  // a new file, or the existing one emptied
  OpenExisting,  // the existing file, kept; writing starts at its beginning
  OpenAlways,    // the existing file, kept, or a new one
  AppendAlways,  // OpenAlways with FILE_APPEND_DATA access: every write goes to the end
};

// A file open for writing; move-only owner of its host descriptor. Close
// reports the error of the close; the destructor closes without one.
class WritableFile {
 public:
  WritableFile() = default;
  ~WritableFile();
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Writes all of `bytes` at the current position. When the disk takes only
  // part of them (full, or past the process's file size limit), the part
  // that extended the file is cut off again, so that a file written at its
  // end never ends in part of a record. ERROR_INVALID_HANDLE when not open.
  // Operation "file.write".
  Win32Error Write(std::string_view bytes);
  // FlushFileBuffers: the written data reaches the disk (fsync).
  // Operation "file.flush".
  Win32Error Flush();
  // Closes the file; it is closed afterwards even when the error is not
  // ERROR_SUCCESS. Operation "file.close".
  Win32Error Close();

 private:
  friend Win32Error OpenWritableFile(std::u16string_view, int, WritableFile&);
  int fd_ = -1;
  int lockFd_ = -1;      // carries the writer's share lock
  std::u16string path_;  // for fault matching
};

// CreateFileW(GENERIC_WRITE) with the disposition. ERROR_ACCESS_DENIED for a
// folder. `out` is replaced only on success. Operation "file.open".
Win32Error OpenFileForWriting(std::u16string_view path, CreateDisposition disposition,
                              WritableFile& out);

// CreateFileW's dwShareMode for a file opened for reading.
enum class FileShare {
  Read,  // FILE_SHARE_READ: no one may write, delete or rename it meanwhile
  All,   // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
};

// A file open for reading (GENERIC_READ); move-only owner of its host
// descriptor, closed by the destructor or Close.
class ReadableFile {
 public:
  ReadableFile() = default;
  ~ReadableFile();
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // ReadFile: up to `count` bytes from the current position into `bytes`
  // (fewer at the end of the file, none past it). Operation "file.read".
  Win32Error Read(std::size_t count, std::string& bytes);
  // SetFilePointerEx(FILE_BEGIN). Operation "file.read".
  Win32Error Seek(std::uint64_t position);
  void Close();

 private:
  friend Win32Error OpenFileForReading(std::u16string_view, FileShare, ReadableFile&);
  int fd_ = -1;
  std::u16string path_;
};

// CreateFileW(GENERIC_READ, share, OPEN_EXISTING). ERROR_ACCESS_DENIED for a
// folder or anything that is not a regular file; ERROR_SHARING_VIOLATION as
// above. `out` is replaced only on success. Operation "file.open".
Win32Error OpenFileForReading(std::u16string_view path, FileShare share, ReadableFile& out);

// GetFileAttributesExW's data of a file or folder.
struct FileAttributeData {
  FileType type = FileType::Unknown;
  std::uint64_t size = 0;
  std::int64_t lastWriteTime = 0;  // FILETIME: 100 ns since 1601-01-01 UTC
};

enum class LinkFollowing { Follow, DoNotFollow };

// The type, size and last write time of the path: with Follow of what a link
// at the last part names (a handle's GetFileSizeEx and GetFileTime), with
// DoNotFollow of the link itself (GetFileAttributesExW; its type Symlink).
// `out` is replaced only on success. Operation "file.status".
Win32Error QueryFileAttributeData(std::u16string_view path, LinkFollowing links, FileAttributeData& out);

// MoveFileExW(MOVEFILE_REPLACE_EXISTING): renames `from` to `to` in one step,
// replacing a file at `to`. ERROR_SHARING_VIOLATION when either is open with
// sharing that denies it; ERROR_ACCESS_DENIED when `to` is a folder,
// ERROR_NOT_SAME_DEVICE across volumes. Operation "file.rename" (either path).
Win32Error ReplaceFileByRename(std::u16string_view from, std::u16string_view to);

// Makes the folder's entries durable (fsync of the folder), so that a rename
// into it survives a crash. Operation "dir.flush".
Win32Error FlushFolder(std::u16string_view path);

// Creates the folder and every missing folder above it. ERROR_SUCCESS when it
// exists as a folder already; ERROR_ALREADY_EXISTS when something that is not
// a folder is at the path. Operation "dir.create".
Win32Error CreateFolderTree(std::u16string_view path);

// DeleteFileW: removes a file (a link itself, never its target).
// ERROR_ACCESS_DENIED for a folder; ERROR_SHARING_VIOLATION while it is open
// with sharing that denies deleting. Operation "file.delete".
Win32Error RemoveFile(std::u16string_view path);

struct FolderEntry {
  std::u16string name;  // without the folder
  FileType type = FileType::Unknown;  // links are Symlink, not followed
};

// The entries of a folder ("." and ".." left out) ordered by name (ordinal).
// ERROR_PATH_NOT_FOUND when it is missing, ERROR_DIRECTORY when it is a file.
// `out` is replaced only on success. Operation "dir.list".
Win32Error ListFolder(std::u16string_view path, std::vector<FolderEntry>& out);

}  // namespace quill::platform
