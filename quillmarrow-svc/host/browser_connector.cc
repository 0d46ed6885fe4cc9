#include "host/browser_connector.h"

#include <fmt/format.h>

#include <algorithm>

#include "database/app_db.h"

namespace quill {

bool BrowserConnector::RecordMessage(std::int64_t now) {
  std::lock_guard lock(messageMutex_);
  const bool wasStale = !lastMessage_ || now - *lastMessage_ > kBrowserConnectorQuietSeconds;
  lastMessage_ = now;
  return wasStale;
}

std::optional<std::int64_t> BrowserConnector::LastMessage() const {
  std::lock_guard lock(messageMutex_);
  return lastMessage_;
}

std::int64_t BrowserConnector::BrowserDomainBaselineCount(AppDb& database) {
  std::lock_guard lock(baselineMutex_);
  if (!baseline_) baseline_ = database.CountBrowserIpMetadataDomains();
  return *baseline_;
}

std::string BrowserConnectorStatusJson(const BrowserConnector& connector, AppDb& database, bool enabled,
                                       std::int64_t now) {
  std::optional<std::int64_t> last = connector.LastMessage();
  if (const std::optional<std::int64_t> stored = database.GetBrowserIpMetadataLastSeen()) {
    last = last ? std::max(*last, *stored) : *stored;
  }
  const char* status =
      !enabled ? "disabled" : (last && now - *last <= kBrowserConnectorQuietSeconds ? "active" : "stale");
  return fmt::format(
      "{{\"browserConnectorEnabled\":{},\"browserConnectorStatus\":\"{}\",\"browserConnectorLastMessageUnixSeconds\":{}"
      "}}",
      enabled, status, last ? fmt::format("{}", *last) : std::string("null"));
}

}  // namespace quill
