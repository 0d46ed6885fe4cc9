#include "common/event_log_sink.h"

#include <fmt/format.h>

#include "platform/account_sids.h"
#include "platform/text.h"

namespace quill {

EventLogSink::EventLogSink(std::u16string sourceName)
    : sourceName_(std::move(sourceName)), userSid_(platform::CurrentProcessUserSid().ToText()) {}

std::uint16_t EventTypeForLevel(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return platform::EVENTLOG_SUCCESS;
    case spdlog::level::info:
      return platform::EVENTLOG_INFORMATION_TYPE;
    case spdlog::level::warn:
      return platform::EVENTLOG_WARNING_TYPE;
    default:
      return platform::EVENTLOG_ERROR_TYPE;
  }
}

void EventLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!source_) {
    const platform::Win32Error registered = platform::EventSource::Register(sourceName_, source_);
    if (registered != platform::ERROR_SUCCESS) {
      throw spdlog::spdlog_ex(fmt::format("RegisterEventSource failed: {}", registered));
    }
  }
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::string_view text(formatted.data(), formatted.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);

  const platform::Win32Error reported =
      source_->Report(EventTypeForLevel(msg.level), static_cast<std::uint16_t>(msg.level), kEventId,
                      userSid_, platform::Utf8ToUtf16(text));
  if (reported != platform::ERROR_SUCCESS) {
    throw spdlog::spdlog_ex(fmt::format("ReportEvent failed: {}", reported));
  }
}

std::shared_ptr<spdlog::sinks::sink> CreateEventLogSink() {
  return std::make_shared<EventLogSink>(u"quillsvc");
}

}  // namespace quill
