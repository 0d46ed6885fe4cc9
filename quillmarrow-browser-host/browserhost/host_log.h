// The browser host's log: quillbrowserhost.log in the user's
// LocalAppData\Tallowmere\Quillmarrow\logs, appended to by every host
// process, never read back, rotated or truncated. A line is the local
// timestamp, the level word in brackets and the text, ended by CR LF.
//
// Threads: one; the object has no lock. Several host processes may append
// to the file at once; each line is one append.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace quill::browserhost {

enum class HostLogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The user's LocalAppData\Tallowmere\Quillmarrow\logs (not created); empty
// when the known folder cannot be resolved.
std::u16string GetHostLogDirectory();

// The current instant in local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string FormatLogTimestamp();

class HostLog {
 public:
  HostLog() = default;
  HostLog(const HostLog&) = delete;
  HostLog& operator=(const HostLog&) = delete;

  // Resolves the folder, sets the path (before the folder is made, so it is
  // known when that fails), creates the folder and opens the file shared for
  // appending. Reports nothing: IsOpen and LogPath tell. Exceptions (out of
  // memory) reach the caller.
  void Open();
  bool IsOpen() const { return file_.IsOpen(); }
  // The log file's full path; empty when the folder could not be resolved.
  const std::u16string& LogPath() const { return logPath_; }
  // One line, flushed; nothing when closed or below the minimum level (info).
  // Errors of the write are ignored.
  void Write(HostLogLevel level, std::string_view text);

 private:
  platform::WritableFile file_;
  std::u16string logPath_;
  HostLogLevel minLevel_ = HostLogLevel::Info;
};

}  // namespace quill::browserhost
