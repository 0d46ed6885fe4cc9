#include "database/damaged_database_files.h"

#include <array>
#include <string>
#include <vector>

#include "platform/files.h"

namespace quill {

namespace {

using platform::FileType;
using platform::Win32Error;

constexpr std::array<std::u16string_view, 2> kCompanionSuffixes = {u"-wal", u"-shm"};

Win32Error Rename(const std::u16string& from, const std::u16string& to) {
  return platform::ReplaceFileByRename(from, to);
}

// Moves the file and its companions to `copy`, or nothing at all.
Win32Error MoveFileSet(const std::u16string& file, const std::u16string& copy) {
  const platform::FileStatus target = platform::QueryLinkStatus(copy);
  if (target.type == FileType::Unknown) return target.error;
  if (target.type != FileType::NotFound) return platform::ERROR_FILE_EXISTS;
  if (const Win32Error error = Rename(file, copy); platform::Win32Failed(error)) return error;
  std::vector<std::u16string_view> moved;
  for (const std::u16string_view suffix : kCompanionSuffixes) {
    const std::u16string from = file + std::u16string(suffix);
    const platform::FileStatus status = platform::QueryLinkStatus(from);
    if (status.type == FileType::NotFound) continue;
    Win32Error error = status.type == FileType::Unknown ? status.error : Rename(from, copy + std::u16string(suffix));
    if (platform::Win32Failed(error)) {
      for (const std::u16string_view back : moved) Rename(copy + std::u16string(back), file + std::u16string(back));
      Rename(copy, file);
      // ERROR_FILE_EXISTS would make the caller try the next name.
      return error == platform::ERROR_FILE_EXISTS ? platform::ERROR_ALREADY_EXISTS : error;
    }
    moved.push_back(suffix);
  }
  return platform::ERROR_SUCCESS;
}

}  // namespace

DamagedFileCopy MoveDamagedDatabaseAside(std::u16string_view databasePath) {
  const std::u16string file(databasePath);
  DamagedFileCopy copy =
      PlaceDamagedCopy(file, [&](const std::u16string& copyPath) { return MoveFileSet(file, copyPath); });
  if (copy.path.empty()) return copy;
  // Should the moves be lost to a crash, the next start finds the damaged
  // file again and moves it once more.
  platform::FlushFolder(file.substr(0, file.rfind(u'\\')));
  PruneDamagedCopies(file, kCompanionSuffixes);
  return copy;
}

}  // namespace quill
