#include "platform/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/fd_io.h"
#include "platform/posix_error.h"
#include "platform/text.h"

namespace quill::platform {

namespace {

struct ObserverList {
  std::mutex mutex;
  std::vector<EventLogObserver*> observers;  // guarded by mutex
};

ObserverList& Observers() {
  static ObserverList list;
  return list;
}

// QUILL_EVENT_LOG, else eventlog.jsonl under QUILL_ROOT; empty for none.
std::string LogFilePath() {
  if (const char* file = std::getenv("QUILL_EVENT_LOG"); file != nullptr && *file != '\0') {
    return file;
  }
  if (const char* root = std::getenv("QUILL_ROOT"); root != nullptr && *root != '\0') {
    return std::string(root) + "/eventlog.jsonl";
  }
  return {};
}

std::string ToJsonLine(const EventLogRecord& record) {
  const nlohmann::json line = {
      {"time", record.time},
      {"source", Utf16ToUtf8(record.source)},
      {"type", record.type},
      {"category", record.category},
      {"eventId", record.eventId},
      {"sid", Utf16ToUtf8(record.userSid)},
      {"text", Utf16ToUtf8(record.text)},
      {"pid", static_cast<long>(getpid())},
  };
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// One line per record; the lock keeps lines of several processes whole.
Win32Error AppendToLogFile(const std::string& path, const std::string& line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  Win32Error result = ERROR_SUCCESS;
  if (flock(fd, LOCK_EX) != 0) {
    result = Win32ErrorFromErrno(errno);
  } else {
    const int error = WriteAll(fd, line);
    result = error == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(error);
  }
  close(fd);
  return result;
}

bool IsKnownType(std::uint16_t type) {
  return type == EVENTLOG_SUCCESS || type == EVENTLOG_ERROR_TYPE ||
         type == EVENTLOG_WARNING_TYPE || type == EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

Win32Error EventSource::Register(std::u16string_view sourceName, std::unique_ptr<EventSource>& out) {
  if (sourceName.empty()) return ERROR_INVALID_PARAMETER;
  out.reset(new EventSource(std::u16string(sourceName)));
  return ERROR_SUCCESS;
}

Win32Error EventSource::Report(std::uint16_t type, std::uint16_t category, std::uint32_t eventId,
                               std::u16string_view userSid, std::u16string_view text) const {
  if (!IsKnownType(type)) return ERROR_INVALID_PARAMETER;
  EventLogRecord record;
  record.time = FileTimeToUnixSeconds(ClockSource::Current().SystemTimeAsFileTime());
  record.source = name_;
  record.type = type;
  record.category = category;
  record.eventId = eventId;
  record.userSid = std::u16string(userSid);
  record.text = std::u16string(text);
  {
    ObserverList& list = Observers();
    std::lock_guard lock(list.mutex);
    for (EventLogObserver* observer : list.observers) observer->Add(record);
  }
  const std::string line = ToJsonLine(record);
  const std::string path = LogFilePath();
  if (path.empty()) {
    std::fputs(line.c_str(), stderr);
    return ERROR_SUCCESS;
  }
  return AppendToLogFile(path, line);
}

EventLogObserver::EventLogObserver() {
  ObserverList& list = Observers();
  std::lock_guard lock(list.mutex);
  list.observers.push_back(this);
}

EventLogObserver::~EventLogObserver() {
  ObserverList& list = Observers();
  std::lock_guard lock(list.mutex);
  std::erase(list.observers, this);
}

std::vector<EventLogRecord> EventLogObserver::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void EventLogObserver::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void EventLogObserver::Add(const EventLogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

}  // namespace quill::platform
