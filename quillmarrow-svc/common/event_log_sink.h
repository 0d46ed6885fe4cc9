// The logging library's sink for the Windows event log: each record becomes
// one event of the source "quillsvc" with event id 1000, the level number as
// category, the event type from the level and the service account as user.
// The library has this sink only on Windows builds, so the service carries
// its own on the platform's event log.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/event_log.h"

namespace quill {

class EventLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::uint32_t kEventId = 1000;

  explicit EventLogSink(std::u16string sourceName);

 protected:
  // Formats with the sink's own formatter (the library's default full
  // pattern unless changed) and reports the event. Registers the source on
  // the first record and keeps it. Throws spdlog::spdlog_ex when the source
  // cannot be registered or the event not reported.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // The event log keeps nothing to flush.
  void flush_() override {}

 private:
  std::u16string sourceName_;
  std::unique_ptr<platform::EventSource> source_;  // guarded by the sink's mutex
  std::u16string userSid_;
};

// The event type the platform takes for a library level: trace and debug
// success, info information, warning warning, error and critical error.
std::uint16_t EventTypeForLevel(spdlog::level::level_enum level);

// A new event-log sink for the source "quillsvc".
std::shared_ptr<spdlog::sinks::sink> CreateEventLogSink();

}  // namespace quill
