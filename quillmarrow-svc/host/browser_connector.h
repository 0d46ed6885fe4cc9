// The browser connector's state in the runtime: when the last batch passed
// the connector check, and the count of browser-learnt names taken once per
// service run as the baseline of every reply.
//
// Threads: the browser pipe thread writes, UI request threads read; each
// value has its own lock, none is held across a database call but the
// baseline's first read.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quill {

class AppDb;

// A batch after this many seconds of quiet makes the connector active again.
inline constexpr std::int64_t kBrowserConnectorQuietSeconds = 899;

class BrowserConnector {
 public:
  // Records `now` (Unix seconds) as the last message; true when there was
  // none before or it was more than 899 s ago.
  bool RecordMessage(std::int64_t now);
  std::optional<std::int64_t> LastMessage() const;
  // The first successful call of the run reads the count; later calls return
  // it. Database failures pass to the caller, and the next call reads again.
  std::int64_t BrowserDomainBaselineCount(AppDb& database);

 private:
  mutable std::mutex messageMutex_;
  std::optional<std::int64_t> lastMessage_;  // messageMutex_
  std::mutex baselineMutex_;
  std::optional<std::int64_t> baseline_;  // baselineMutex_
};

// The connector status object of the settings requests: enabled, "disabled",
// "active" (a message, or a stored browser name, less than 900 s before
// `now`) or "stale", and the last message time or null. Database failures
// pass to the caller.
std::string BrowserConnectorStatusJson(const BrowserConnector& connector, AppDb& database, bool enabled,
                                       std::int64_t now);

}  // namespace quill
