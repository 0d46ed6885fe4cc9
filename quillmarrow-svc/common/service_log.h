// The service's one logging facade. Every component logs through ServiceLog:
// ordinary entries go to the logger "quillsvc", the start and stop
// announcements to "quillsvc.lifecycle". Both write to logs\quillsvc.log in the
// service data folder (rotating, 8 MiB x 5; a line is written whole or not
// at all, common/log_file_sink.h) and each feeds its own throttled
// event-log sink (warnings and above for "quillsvc", everything for the
// lifecycle logger).
//
// Thread safety: every static member may be called from any thread. The
// facade's mutex is held only to set up, shut down and take a logger
// reference, never while an entry is formatted or written.
#pragma once

#include <spdlog/logger.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace quill {

// The facade's level. A value outside 0..4 logs as Info.
enum class LogLevel : int {
  Debug = 0,
  Info = 1,
  Warning = 2,
  Error = 3,
  Critical = 4,
};

// The logging library's level for a LogLevel ("debug", "info", "warning",
// "error", "critical" when printed).
spdlog::level::level_enum ToLibraryLevel(LogLevel level) noexcept;

class ServiceLog {
 public:
  // The process-wide facade (a function-local static). At process exit its
  // destructor only releases the logger references.
  static ServiceLog& Instance();

  // The explicit set-up that start-up calls right after the data folder has
  // been secured; does nothing when logging is already set up. Creates the
  // logs folder, the file sink, the event-log sinks and both loggers, and
  // makes "quillsvc" the library's default logger. Throws on failure
  // (platform::HresultError when the data folder is unavailable, or the logs
  // folder or the file cannot be created); nothing half built
  // remains, and the next entry or call tries the whole set-up again.
  // Start-up reports such a failure with ReportFatalStartError.
  static void EnsureInitialized();

  // The entries. They never throw and never fail because of their level:
  // each sets logging up on first use; when that set-up fails, the entry
  // goes to standard error instead and, when it is a warning or above (or a
  // lifecycle entry), through a throttled sink to the event log.
  // Format strings use fmt's syntax; string arguments are UTF-8.
  template <typename... Args>
  static void Log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) noexcept {
    Write(Channel::Service, ToLibraryLevel(level), format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void Debug(fmt::format_string<Args...> format, Args&&... args) noexcept {
    Write(Channel::Service, spdlog::level::debug, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void Info(fmt::format_string<Args...> format, Args&&... args) noexcept {
    Write(Channel::Service, spdlog::level::info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void Warn(fmt::format_string<Args...> format, Args&&... args) noexcept {
    Write(Channel::Service, spdlog::level::warn, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void Error(fmt::format_string<Args...> format, Args&&... args) noexcept {
    Write(Channel::Service, spdlog::level::err, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  static void Critical(fmt::format_string<Args...> format, Args&&... args) noexcept {
    Write(Channel::Service, spdlog::level::critical, format, std::forward<Args>(args)...);
  }
  // Info on the lifecycle logger: "{} starting", "{} stopped" and the
  // start-up completion line.
  template <typename... Args>
  static void Lifecycle(fmt::format_string<Args...> format, Args&&... args) noexcept {
    Write(Channel::Lifecycle, spdlog::level::info, format, std::forward<Args>(args)...);
  }

  // Writes "<text> (0x<HRESULT, 8 upper-case hex digits>): <error message>"
  // at the given level on "quillsvc"; an error without a message leaves
  // nothing after ": ".
  static void LogHresultError(LogLevel level, std::string_view text,
                              const platform::HresultError& error) noexcept;

  // Flushes and releases both loggers, removes "quillsvc" from the library's
  // registry and shuts the library down, leaving an empty default logger that
  // drops what components log through the library. An entry after this sets
  // logging up again (same file, fresh throttling state). Entries already
  // holding a logger complete.
  static void Shutdown() noexcept;

  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

 private:
  enum class Channel { Service, Lifecycle };

  ServiceLog() = default;
  ~ServiceLog() = default;

  // The logger of the channel after setting up when needed; on a set-up
  // failure the channel's fallback logger (standard error and event log).
  static std::shared_ptr<spdlog::logger> Acquire(Channel channel) noexcept;

  template <typename... Args>
  static void Write(Channel channel, spdlog::level::level_enum level,
                    fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
      if (auto logger = Acquire(channel)) logger->log(level, format, std::forward<Args>(args)...);
    } catch (...) {
      // The library reports its own failures through its error handler; what
      // reaches here (out of memory) must not escape an entry.
    }
  }

  // Set-up and tear-down; the caller holds mutex_.
  void SetUpLocked();
  void ReleaseLocked() noexcept;
  std::shared_ptr<spdlog::logger> FallbackLocked(Channel channel);

  std::mutex mutex_;
  // Guarded by mutex_: empty until set up and again after Shutdown.
  std::shared_ptr<spdlog::logger> serviceLogger_;
  std::shared_ptr<spdlog::logger> lifecycleLogger_;
  // Guarded by mutex_: built on the first set-up failure, kept until Shutdown.
  std::shared_ptr<spdlog::logger> serviceFallback_;
  std::shared_ptr<spdlog::logger> lifecycleFallback_;
};

}  // namespace quill
