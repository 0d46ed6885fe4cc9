// Fault injection: a test makes a named operation of the platform fail with a
// Win32 error of its choice, for every path or only for some, every time or
// only on the Nth call. The injection lasts as long as its ScopedFault.
//
// The host runs the tests as root, which passes every permission check; an
// injected ERROR_ACCESS_DENIED stands in for a folder the service may not read.
//
// Thread-safe. With nothing injected a check costs one relaxed atomic load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

// The operations that check for an injected fault (platform/files.h).
namespace fault {
inline constexpr std::string_view kFileStatus = "file.status";  // QueryFileStatus, QueryLinkStatus, QueryFileAttributeData
inline constexpr std::string_view kFileOpen = "file.open";      // ReadWholeFile, OpenFileForWriting
inline constexpr std::string_view kFileRead = "file.read";      // ReadWholeFile, after the open
inline constexpr std::string_view kFileWrite = "file.write";    // WritableFile::Write
inline constexpr std::string_view kFileFlush = "file.flush";    // WritableFile::Flush
inline constexpr std::string_view kFileClose = "file.close";    // WritableFile::Close
inline constexpr std::string_view kFileRename = "file.rename";  // ReplaceFileByRename (either path)
inline constexpr std::string_view kFileDelete = "file.delete";  // RemoveFile
inline constexpr std::string_view kDirCreate = "dir.create";    // CreateFolderTree
inline constexpr std::string_view kDirList = "dir.list";        // ListFolder
inline constexpr std::string_view kDirFlush = "dir.flush";      // FlushFolder
}  // namespace fault

namespace detail {
struct FaultRecord;
}

struct FaultSpec {
  std::string operation;  // one of fault::k*
  Win32Error error = ERROR_ACCESS_DENIED;
  // Empty: every path. Otherwise the path itself and every path beneath it,
  // compared without regard to letter case, \ and / alike.
  std::u16string path;
  // 0: every matching call fails. N: only the Nth matching call (from 1).
  std::uint32_t onlyCall = 0;
};

// Installs one fault for its lifetime. Several may be active at once; the
// most recently installed one that fires gives the error.
class ScopedFault {
 public:
  explicit ScopedFault(FaultSpec spec);
  ScopedFault(std::string_view operation, Win32Error error, std::u16string_view path = {},
              std::uint32_t onlyCall = 0)
      : ScopedFault(FaultSpec{std::string(operation), error, std::u16string(path), onlyCall}) {}
  ~ScopedFault();
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

  // Calls that matched the operation and path so far.
  std::uint32_t MatchingCalls() const;
  // Calls that this fault made fail so far.
  std::uint32_t Failures() const;

 private:
  std::unique_ptr<detail::FaultRecord> record_;
};

// For the platform's operations: the error the operation must fail with, or
// ERROR_SUCCESS. `otherPath` is the second path of a two-path operation; the
// call matches when either path does. Counts the call for every fault that
// matches.
Win32Error InjectedFault(std::string_view operation, std::u16string_view path,
                         std::u16string_view otherPath = {});

}  // namespace quill::platform
