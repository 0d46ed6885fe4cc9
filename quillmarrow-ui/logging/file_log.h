// The desktop program's one text log, quillui.log in the folder logs below
// the local application-data folder com.tallowmere.quillmarrow: records at
// info and above (warn and above for the window and web-view layers), one
// line each, "[date][time][LEVEL][target] message" in UTC. Before a write
// that would take the file past 8 MiB, the file is renamed aside as
// quillui_YYYY-MM-DD_hh-mm-ss.log and a new one started; at most 3 such
// files are kept. Qt-free.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"

namespace quill::ui_lib::logging {

inline constexpr char kLibTarget[] = "quillmarrow_ui_lib";
inline constexpr char kLoggingTarget[] = "quillmarrow_ui_lib::logging";
inline constexpr std::uint64_t kMaxLogFileSize = 8 * 1024 * 1024;
inline constexpr std::size_t kKeptRotatedFiles = 3;

// A Win32 error as the log and the user read it: "{message} (os error {n})".
std::string system_error_text(platform::Win32Error error);

// The least level written for a target: warn for the window and event-loop
// layer ("qt" and Qt's "qt.*" categories) and the web-view layer ("js", the
// page's console), info for everything else.
spdlog::level::level_enum level_for_target(const std::string& target);

// One record as the file holds it, with its line break.
std::string format_record(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                          std::string_view target, std::string_view message);

// The rotated file's name for a rotation at `time`.
std::string rotated_file_name(std::chrono::system_clock::time_point time);

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (creates) `folder`\quillui.log; the folder and its parents are
  // created. Throws std::runtime_error with the system's text when either
  // fails: the program cannot start without its log.
  RotatingFileSink(std::u16string folder, std::uint64_t maxSize = kMaxLogFileSize);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  void rotate(std::chrono::system_clock::time_point now);
  void remove_oldest_rotated();

  const std::u16string folder_;
  const std::u16string path_;
  const std::uint64_t maxSize_;
  platform::WritableFile file_;
  std::uint64_t size_ = 0;
};

// Builds the log: the sink in the known folder, the default logger and a
// logger per target, all filtered by level_for_target. Throws as the sink
// does. `folder` overrides the known folder (tests).
void init_file_log(std::optional<std::u16string> folder = std::nullopt);

// The logger of a target, created on first use on the default logger's
// sinks with the target's level.
std::shared_ptr<spdlog::logger> logger(const std::string& target);

// "Quillmarrow client {version} starting (level=INFO)".
void log_startup(const std::string& version);

}  // namespace quill::ui_lib::logging
