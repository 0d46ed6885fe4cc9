// For tests: the lines the service logs while a capture lives, with waits
// for a line to appear (no fixed sleeps).
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/service_log.h"

namespace quill::testing {

struct LoggedLine {
  std::chrono::steady_clock::time_point at;
  std::string text;
};

class CapturingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LoggedLine> Lines() {
    std::lock_guard lock(linesLock_);
    return lines_;
  }
  // Lines containing `part`, once at least `count` of them are there, or
  // what there is after `timeout`.
  std::vector<LoggedLine> WaitFor(std::string_view part, std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(linesLock_);
    std::vector<LoggedLine> found;
    linesChanged_.wait_for(lock, timeout, [&] {
      found.clear();
      for (const LoggedLine& line : lines_) {
        if (line.text.find(part) != std::string::npos) found.push_back(line);
      }
      return found.size() >= count;
    });
    return found;
  }
  std::size_t Count(std::string_view part) {
    std::lock_guard lock(linesLock_);
    std::size_t count = 0;
    for (const LoggedLine& line : lines_) count += line.text.find(part) != std::string::npos;
    return count;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    {
      std::lock_guard lock(linesLock_);
      lines_.push_back({std::chrono::steady_clock::now(), std::string(message.payload.data(), message.payload.size())});
    }
    linesChanged_.notify_all();
  }
  void flush_() override {}

 private:
  std::mutex linesLock_;
  std::condition_variable linesChanged_;
  std::vector<LoggedLine> lines_;
};

// Attaches a CapturingSink to the service logger; set up before the code
// under test starts threads, and dropped after they have ended.
class ServiceLogCapture {
 public:
  ServiceLogCapture() : sink_(std::make_shared<CapturingSink>()) {
    ServiceLog::EnsureInitialized();
    spdlog::get("quillsvc")->sinks().push_back(sink_);
  }
  ~ServiceLogCapture() { ServiceLog::Shutdown(); }
  ServiceLogCapture(const ServiceLogCapture&) = delete;
  ServiceLogCapture& operator=(const ServiceLogCapture&) = delete;

  CapturingSink& operator*() { return *sink_; }
  CapturingSink* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<CapturingSink> sink_;
};

}  // namespace quill::testing
