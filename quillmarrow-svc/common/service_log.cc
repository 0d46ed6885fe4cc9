#include "common/service_log.h"

#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <exception>

#include "common/event_log_sink.h"
#include "common/log_file_sink.h"
#include "common/service_paths.h"
#include "common/throttled_event_log_sink.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quill {

namespace {

constexpr const char* kServiceLoggerName = "quillsvc";
constexpr const char* kLifecycleLoggerName = "quillsvc.lifecycle";
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [%l] %v";
constexpr std::size_t kMaxFileSize = 8 * 1024 * 1024;
constexpr std::size_t kRotatedFiles = 5;

std::unique_ptr<spdlog::formatter> MakeFormatter() {
  return std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local,
                                                     "\r\n");
}

std::shared_ptr<spdlog::sinks::sink> MakeEventLogSink(spdlog::level::level_enum level) {
  auto sink = CreateThrottledEventLogSink(CreateEventLogSink());
  sink->set_level(level);
  return sink;
}

std::shared_ptr<spdlog::logger> MakeLogger(const char* name, spdlog::sinks_init_list sinks,
                                           spdlog::level::level_enum level) {
  auto logger = std::make_shared<spdlog::logger>(name, sinks);
  logger->set_level(level);
  logger->set_formatter(MakeFormatter());
  logger->flush_on(spdlog::level::info);
  return logger;
}

std::u16string LogFilePath() {
  const std::u16string folder = ServicePaths::GetDataDirectory() + u"\\logs";
  if (const platform::Win32Error created = platform::CreateFolderTree(folder);
      created != platform::ERROR_SUCCESS) {
    platform::ThrowWin32(created, u"create_directories failed for " + folder);
  }
  return folder + u"\\quillsvc.log";
}

}  // namespace

spdlog::level::level_enum ToLibraryLevel(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Debug:
      return spdlog::level::debug;
    case LogLevel::Info:
      return spdlog::level::info;
    case LogLevel::Warning:
      return spdlog::level::warn;
    case LogLevel::Error:
      return spdlog::level::err;
    case LogLevel::Critical:
      return spdlog::level::critical;
  }
  return spdlog::level::info;
}

ServiceLog& ServiceLog::Instance() {
  static ServiceLog instance;
  return instance;
}

void ServiceLog::EnsureInitialized() {
  ServiceLog& self = Instance();
  std::lock_guard lock(self.mutex_);
  self.SetUpLocked();
}

void ServiceLog::SetUpLocked() {
  if (serviceLogger_) return;
  // Everything is built into locals first, so a failure leaves nothing behind.
  auto file = std::make_shared<LogFileSink>(LogFilePath(), kMaxFileSize, kRotatedFiles);
  file->set_level(spdlog::level::info);

  auto service = MakeLogger(kServiceLoggerName, {file, MakeEventLogSink(spdlog::level::warn)},
                            spdlog::level::debug);
  auto lifecycle = MakeLogger(kLifecycleLoggerName, {file, MakeEventLogSink(spdlog::level::info)},
                              spdlog::level::info);

  auto& registry = spdlog::details::registry::instance();
  registry.drop(kServiceLoggerName);
  registry.register_logger(service);
  registry.set_default_logger(service);

  serviceLogger_ = std::move(service);
  lifecycleLogger_ = std::move(lifecycle);
}

std::shared_ptr<spdlog::logger> ServiceLog::Acquire(Channel channel) noexcept {
  ServiceLog& self = Instance();
  try {
    std::lock_guard lock(self.mutex_);
    try {
      self.SetUpLocked();
      return channel == Channel::Service ? self.serviceLogger_ : self.lifecycleLogger_;
    } catch (const std::exception& error) {
      const bool first = !self.serviceFallback_;
      auto fallback = self.FallbackLocked(channel);
      if (first) fallback->error("Service logging could not be set up: {}", error.what());
      return fallback;
    }
  } catch (...) {
    return nullptr;
  }
}

// Standard error for info and above, and the throttled event log with the
// level the channel's own event-log sink would have.
std::shared_ptr<spdlog::logger> ServiceLog::FallbackLocked(Channel channel) {
  if (!serviceFallback_) {
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_level(spdlog::level::info);
    serviceFallback_ = MakeLogger("quillsvc.fallback", {console, MakeEventLogSink(spdlog::level::warn)},
                                  spdlog::level::debug);
    lifecycleFallback_ = MakeLogger("quillsvc.lifecycle.fallback",
                                    {console, MakeEventLogSink(spdlog::level::info)},
                                    spdlog::level::info);
  }
  return channel == Channel::Service ? serviceFallback_ : lifecycleFallback_;
}

void ServiceLog::LogHresultError(LogLevel level, std::string_view text,
                                 const platform::HresultError& error) noexcept {
  try {
    Log(level, "{} (0x{:08X}): {}", text, static_cast<std::uint32_t>(error.code()),
        platform::Utf16ToUtf8(error.message()));
  } catch (...) {
    // Converting the message may run out of memory; an entry never throws.
  }
}

void ServiceLog::Shutdown() noexcept {
  ServiceLog& self = Instance();
  std::lock_guard lock(self.mutex_);
  self.ReleaseLocked();
  spdlog::shutdown();
  // The library leaves no default logger after shutting down, and a component
  // logging through it would crash; an empty one drops such entries instead.
  try {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(""));
  } catch (...) {
    // Out of memory: nothing better is possible.
  }
}

void ServiceLog::ReleaseLocked() noexcept {
  try {
    if (lifecycleLogger_) lifecycleLogger_->flush();
    lifecycleLogger_.reset();
    if (serviceLogger_) {
      serviceLogger_->flush();
      spdlog::drop(kServiceLoggerName);
    }
  } catch (...) {
    // Flushing reports through the library's error handler; nothing escapes.
  }
  serviceLogger_.reset();
  serviceFallback_.reset();
  lifecycleFallback_.reset();
}

}  // namespace quill
