#include "common/throttled_event_log_sink.h"

#include <fmt/format.h>

#include "common/fnv1a.h"
#include "platform/clock.h"

namespace quill {

ThrottledEventLogSink::ThrottledEventLogSink(std::shared_ptr<spdlog::sinks::sink> inner,
                                             std::int64_t duplicateWindowMs,
                                             std::int64_t budgetWindowMs)
    : inner_(std::move(inner)),
      duplicateWindow_(std::chrono::milliseconds(duplicateWindowMs)),
      budgetWindow_(std::chrono::milliseconds(budgetWindowMs)),
      windowStart_(platform::ClockSource::Current().SteadyNow()) {
  recentTexts_.max_load_factor(1.0F);
}

std::size_t ThrottledEventLogSink::Fnv1aHash::operator()(const std::string& text) const noexcept {
  return static_cast<std::size_t>(
      Fnv1a64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

void ThrottledEventLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!inner_) return;
  const TimePoint now = platform::ClockSource::Current().SteadyNow();
  if (now - windowStart_ >= budgetWindow_) {
    windowStart_ = now;
    writtenInWindow_ = 0;
    noticeWritten_ = false;
  }

  std::string text(msg.payload.data(), msg.payload.size());
  auto found = recentTexts_.find(text);
  // A repeat inside the duplicate window is only counted, budget or not.
  if (found != recentTexts_.end() && now - found->second.lastWritten < duplicateWindow_) {
    ++found->second.suppressed;
    return;
  }

  if (writtenInWindow_ >= kBudget) {
    // The dropped record is not entered in the map, so it is not suppressed later.
    if (!noticeWritten_) {
      noticeWritten_ = true;
      Forward(msg, kDropNotice);
    }
    return;
  }

  if (found == recentTexts_.end()) {
    MakeRoomForNewText(now);
    recentTexts_.emplace(text, RecentText{now, 0});
  } else {
    if (found->second.suppressed > 0) {
      text += fmt::format(
          " (repeated {} more times since the previous entry, which were not written here)",
          found->second.suppressed);
    }
    found->second = RecentText{now, 0};
  }
  ++writtenInWindow_;
  Forward(msg, text);
}

void ThrottledEventLogSink::MakeRoomForNewText(TimePoint now) {
  if (recentTexts_.size() < kMaxTexts) return;
  std::erase_if(recentTexts_, [&](const auto& entry) {
    return now - entry.second.lastWritten >= duplicateWindow_;
  });
  // Texts written within the window lose their suppression state here.
  if (recentTexts_.size() >= kMaxTexts) recentTexts_.clear();
}

void ThrottledEventLogSink::Forward(const spdlog::details::log_msg& msg, std::string_view text) {
  spdlog::details::log_msg copy(msg.time, msg.source, msg.logger_name, msg.level,
                                spdlog::string_view_t(text.data(), text.size()));
  inner_->log(copy);
}

void ThrottledEventLogSink::flush_() {
  if (inner_) inner_->flush();
}

std::shared_ptr<ThrottledEventLogSink> CreateThrottledEventLogSink(
    std::shared_ptr<spdlog::sinks::sink> inner) {
  return std::make_shared<ThrottledEventLogSink>(std::move(inner), 300000, 60000);
}

}  // namespace quill
