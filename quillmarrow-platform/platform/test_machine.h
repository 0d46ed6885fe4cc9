// For tests only (library quill_platform_testing): a throw-away machine with
// drive C: in a fresh host folder, installed as the volume table, with
// ProgramData=C:\ProgramData (existing, root-owned, mode 0755) and the event
// log in the machine's eventlog.jsonl. Its helpers set up host state that a
// test needs (other owners, links, files, times) and read it back. Paths are
// Windows paths on C:. Everything is undone when the object goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace quill::platform {

class TestMachine {
 public:
  // An account that is neither root nor the service's (nobody).
  static constexpr std::uint32_t kUserUid = 65534;

  TestMachine();
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  const std::string& RootHostPath() const { return root_; }
  std::string HostPath(std::u16string_view windowsPath) const;

  // Creates a folder (parents as root 0755) with this owner and mode.
  void MakeFolder(std::u16string_view path, std::uint32_t uid = 0, std::uint32_t mode = 0755);
  void WriteFile(std::u16string_view path, std::string_view content);
  // Copies the host program `hostProgram` to `path` (parents made), executable.
  void InstallProgram(std::u16string_view path, const std::string& hostProgram);
  // A symbolic link at `path` to the host path of `target`.
  void MakeLink(std::u16string_view path, std::u16string_view target);
  // A second name at `path` for the existing file `target` (a hard link).
  void MakeHardLink(std::u16string_view path, std::u16string_view target);
  // Removes a file, link or folder tree (links are not followed).
  void Remove(std::u16string_view path);
  // Sets the last write time (Unix seconds).
  void SetWriteTime(std::u16string_view path, std::int64_t unixSeconds);
  // Sets the permission bits (0444 makes a file read-only).
  void SetMode(std::u16string_view path, std::uint32_t mode);
  // Hands a file or folder (a link itself) to a host account.
  void SetOwner(std::u16string_view path, std::uint32_t uid);

  bool Exists(std::u16string_view path) const;  // without following a link
  bool IsLink(std::u16string_view path) const;
  std::optional<std::uint32_t> OwnerUid(std::u16string_view path) const;
  std::optional<std::uint32_t> Mode(std::u16string_view path) const;  // permission bits
  // Status change time in nanoseconds: moves with every owner or mode change.
  std::optional<std::int64_t> ChangeTime(std::u16string_view path) const;
  std::string ReadFile(std::u16string_view path) const;
  // Names in a folder, sorted.
  std::vector<std::string> List(std::u16string_view path) const;
  // Lines of the machine's event log file.
  std::vector<std::string> EventLogLines() const;

 private:
  std::string root_;
  VolumeTable table_;
  std::optional<ScopedVolumeTableOverride> override_;
  std::optional<std::string> savedProgramData_;
  std::optional<std::string> savedEventLog_;
};

}  // namespace quill::platform
