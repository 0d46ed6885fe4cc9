// The machine's Application event log: RegisterEventSourceW, ReportEventW and
// DeregisterEventSource, with one text string per event.
//
// Where the records go (the stand-in machine has one log):
// - the file named by the environment variable QUILL_EVENT_LOG, else
//   eventlog.jsonl in the machine folder named by QUILL_ROOT; one JSON object
//   per line, appended under an exclusive lock so that several processes can
//   share it:
//     {"time":<Unix s>,"source":"quillsvc","type":2,"category":3,"eventId":1000,
//      "sid":"S-1-5-18","text":"...","pid":1234}
// - with neither variable set, the same line on standard error;
// - in addition, every live EventLogObserver of the process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

// Event types (ReportEventW wType).
inline constexpr std::uint16_t EVENTLOG_SUCCESS = 0x0000;
inline constexpr std::uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr std::uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr std::uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;

struct EventLogRecord {
  std::int64_t time = 0;  // Unix seconds, from the clock source
  std::u16string source;
  std::uint16_t type = EVENTLOG_SUCCESS;
  std::uint16_t category = 0;
  std::uint32_t eventId = 0;
  std::u16string userSid;  // empty: no user
  std::u16string text;
};

// A registered event source. Move-only; deregisters when destroyed.
class EventSource {
 public:
  // RegisterEventSourceW on the local machine. ERROR_INVALID_PARAMETER for an
  // empty name.
  static Win32Error Register(std::u16string_view sourceName, std::unique_ptr<EventSource>& out);

  // ReportEventW with one string. ERROR_INVALID_PARAMETER for an unknown
  // type; the Win32 error of the write when the log file cannot be written
  // (the observers have the record all the same). Any thread.
  Win32Error Report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                    std::u16string_view userSid, std::u16string_view text) const;

  const std::u16string& Name() const { return name_; }

  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

 private:
  explicit EventSource(std::u16string name) : name_(std::move(name)) {}
  std::u16string name_;
};

// Sees every record reported in this process while it lives, in order.
// For tests. Any thread may report while observers come and go.
class EventLogObserver {
 public:
  EventLogObserver();
  ~EventLogObserver();
  EventLogObserver(const EventLogObserver&) = delete;
  EventLogObserver& operator=(const EventLogObserver&) = delete;

  std::vector<EventLogRecord> Records() const;
  void Clear();

  // Called by the event log.
  void Add(const EventLogRecord& record);

 private:
  mutable std::mutex mutex_;
  std::vector<EventLogRecord> records_;  // guarded by mutex_
};

}  // namespace quill::platform
