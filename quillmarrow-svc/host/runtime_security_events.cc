// ServiceRuntime's security-event publisher, the router watch's change
// callback that uses it, and the discard prune with the current settings.
#include <fmt/format.h>

#include <iterator>

#include "common/json_text.h"
#include "host/failure_log.h"
#include "host/service_runtime.h"

namespace quill {
namespace {

const char* NoticeBool(bool value) { return value ? "true" : "false"; }

// {"events":[{"id","category","severity","new","requiresAttention","notify"},...]}
std::string SecurityEventsChangedBody(const std::vector<SecurityEventNotice>& notices) {
  std::string body = "{\"events\":[";
  for (std::size_t i = 0; i < notices.size(); ++i) {
    const SecurityEventNotice& notice = notices[i];
    if (i > 0) body += ',';
    fmt::format_to(std::back_inserter(body),
                   "{{\"id\":{},\"category\":\"{}\",\"severity\":{},\"new\":{},\"requiresAttention\":{},\"notify\":{}}}",
                   notice.id, EscapeJsonString(notice.category), notice.severity, NoticeBool(notice.isNew),
                   NoticeBool(notice.requiresAttention), NoticeBool(notice.notify));
  }
  body += "]}";
  return body;
}

}  // namespace

void ServiceRuntime::PublishSecurityEventsChanged() {
  const std::vector<SecurityEventNotice> notices = database_.TakeSecurityEventNotices();
  if (notices.empty() || !components_.uiPipeServer) return;
  components_.uiPipeServer->BroadcastEvent("security.events_changed", SecurityEventsChangedBody(notices));
}

void ServiceRuntime::OnRouterChanged() noexcept {
  try {
    PublishSecurityEventsChanged();
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to broadcast a service event", OtherFailureText::WithWhat);
  }
  Broadcast("router.changed", "{}");
}

void ServiceRuntime::PruneDiscards() {
  std::int32_t retentionHours = 0;
  std::int32_t chatterRetentionHours = 0;
  std::int32_t maxRows = 0;
  {
    std::lock_guard lock(settingsMutex_);
    retentionHours = config_.discardEventRetentionHours;
    chatterRetentionHours = config_.discardChatterRetentionHours;
    maxRows = config_.discardEventMaxRows;
  }
  database_.PruneDiscardTelemetry(retentionHours, chatterRetentionHours, maxRows);
}

}  // namespace quill
