// Folder work relative to open folder handles, as NtCreateFile with a root
// directory handle and FILE_OPEN_REPARSE_POINT, FindFirstFileExW on the open
// folder, GetFileAttributesW/SetFileAttributesW, DeleteFileW and
// RemoveDirectoryW of one entry of it.
//
// Every open walks down one part at a time from the host's root without
// following links (openat with O_NOFOLLOW | O_DIRECTORY), so a link that a
// user places on the way is refused instead of followed, and a folder once
// open stays the folder that was checked however its path changes. Entry
// names are one part (no separators); like the volume table they ignore
// letter case: the entry as given when it exists, else the least in byte
// order of those equal to it without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_file.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace quill::platform {

inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x00000001;

// One entry of an open folder.
struct FolderChild {
  std::u16string name;
  std::uint32_t attributes = 0;  // as FolderHandle::ChildAttributes gives them
};

class FolderHandle {
 public:
  FolderHandle() = default;

  // Opens the folder at a Windows path. ERROR_CANT_RESOLVE_FILENAME when a
  // part on the way or the folder itself is a link, ERROR_PATH_NOT_FOUND when
  // a part is missing, ERROR_DIRECTORY when it is not a folder.
  static Win32Error Open(std::u16string_view path, FolderHandle& out);
  // Opens the folder that holds the path's last part, as Open does, and
  // gives that part. ERROR_INVALID_NAME for a path without one (a root).
  static Win32Error OpenParent(std::u16string_view path, FolderHandle& parent, std::u16string& name);

  // Opens an entry of this folder as a folder; errors as Open's.
  Win32Error OpenChild(std::u16string_view name, FolderHandle& out) const;
  // The attributes of an entry, a link not followed: FILE_ATTRIBUTE_DIRECTORY
  // for a folder; FILE_ATTRIBUTE_REPARSE_POINT for a link (with DIRECTORY
  // when it leads to a folder, as a junction); FILE_ATTRIBUTE_READONLY for a
  // file or folder without its owner's write permission;
  // FILE_ATTRIBUTE_NORMAL when none applies. ERROR_FILE_NOT_FOUND.
  Win32Error ChildAttributes(std::u16string_view name, std::uint32_t& attributes) const;
  // NtCreateFile(FILE_OPEN, FILE_OPEN_REPARSE_POINT) of an entry for reading:
  // a link is never followed but refused with ERROR_CANT_RESOLVE_FILENAME;
  // a device or pipe opens without waiting for a peer. What the file is
  // (regular, its link count, its owner) is for the caller to ask of `out`.
  Win32Error OpenChildFile(std::u16string_view name, OpenFile& out) const;
  // NtCreateFile(FILE_CREATE) of a new file, readable and writable by its
  // owner only (0600); ERROR_FILE_EXISTS when anything, a link included, is
  // at the name.
  Win32Error CreateChildFile(std::u16string_view name, OpenFile& out) const;
  // A new folder that only its owner may enter (0700: for root the protected
  // SY/BA list of platform/folder_security.h), opened. ERROR_ALREADY_EXISTS
  // when anything is at the name.
  Win32Error CreatePrivateChildFolder(std::u16string_view name, FolderHandle& out) const;
  // MoveFileExW(MOVEFILE_REPLACE_EXISTING) of one entry to another name of
  // this folder: an entry at `to`, a link included, is replaced itself and
  // what a link named is left alone.
  Win32Error RenameChild(std::u16string_view from, std::u16string_view to) const;
  // Sets or clears the read-only attribute of an entry (a link has none:
  // nothing changes).
  Win32Error SetChildReadOnly(std::u16string_view name, bool readOnly) const;
  // GetFileInformationByHandle of the open folder itself: its owner and
  // what the owner may do in it.
  Win32Error Query(OpenFileInformation& out) const;
  // The entries ("." and ".." left out) in ordinal order of their names.
  Win32Error List(std::vector<FolderChild>& out) const;
  // DeleteFileW of an entry: a file, or a link itself and never its target.
  // ERROR_ACCESS_DENIED for a read-only file or a folder.
  Win32Error DeleteChildFile(std::u16string_view name) const;
  // RemoveDirectoryW of an entry: an empty folder, or a link to a folder
  // (the link only). ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file.
  Win32Error RemoveChildFolder(std::u16string_view name) const;

 private:
  explicit FolderHandle(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;  // O_RDONLY | O_DIRECTORY
};

}  // namespace quill::platform
