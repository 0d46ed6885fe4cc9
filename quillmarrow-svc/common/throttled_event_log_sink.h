// Wraps an event-log sink so that a service failing in a loop cannot flood
// the event log: at most 20 records per 60-second window, repeats of the same
// text suppressed for 300 seconds and counted, and one notice per window when
// records start being dropped. The log file keeps every record.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quill {

class ThrottledEventLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static constexpr std::size_t kBudget = 20;
  static constexpr std::size_t kMaxTexts = 256;
  static constexpr std::string_view kDropNotice =
      "Further Quillmarrow messages are not being written to the Windows log for now, to avoid "
      "filling it. The service log file has all of them.";

  // Takes over the inner sink (may be empty: then nothing is written). The
  // first window starts now (the platform's steady clock).
  ThrottledEventLogSink(std::shared_ptr<spdlog::sinks::sink> inner,
                        std::int64_t duplicateWindowMs, std::int64_t budgetWindowMs);
  ~ThrottledEventLogSink() override = default;

 protected:
  // Called with the sink's mutex held; the throttle itself.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Fnv1aHash {
    std::size_t operator()(const std::string& text) const noexcept;
  };
  struct RecentText {
    TimePoint lastWritten;
    std::uint32_t suppressed = 0;
  };

  // Passes a copy of the record with the given text to the inner sink.
  void Forward(const spdlog::details::log_msg& msg, std::string_view text);
  void MakeRoomForNewText(TimePoint now);

  // All below guarded by the base sink's mutex_.
  std::shared_ptr<spdlog::sinks::sink> inner_;
  std::chrono::nanoseconds duplicateWindow_;
  std::chrono::nanoseconds budgetWindow_;
  std::unordered_map<std::string, RecentText, Fnv1aHash> recentTexts_;
  TimePoint windowStart_;
  std::size_t writtenInWindow_ = 0;
  bool noticeWritten_ = false;
};

// The service's wrapper: duplicate window 300000 ms, budget window 60000 ms.
std::shared_ptr<ThrottledEventLogSink> CreateThrottledEventLogSink(
    std::shared_ptr<spdlog::sinks::sink> inner);

}  // namespace quill
