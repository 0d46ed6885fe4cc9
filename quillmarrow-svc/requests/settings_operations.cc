#include "requests/settings_operations.h"

#include <fmt/format.h>

#include <mutex>

#include "database/db_text.h"
#include "host/service_runtime.h"
#include "requests/security_replies.h"
#include "requests/settings_requests.h"
#include "ui/envelope.h"

namespace quill {
namespace {

UiReply Json(std::string text) { return UiReply{true, std::move(text), {}}; }

// The reply built from the current configuration under the settings lock.
template <typename Build>
UiReply FromConfig(ServiceRuntime& runtime, Build&& build) {
  std::lock_guard lock(runtime.SettingsMutex());
  return Json(build(runtime.ConfigLocked()));
}

}  // namespace

std::string DiscardStorageJson(const ServiceConfig& config) {
  return fmt::format(
      "{{\"retentionHours\":{},\"chatterRetentionHours\":{},\"maxRows\":{},"
      "\"limits\":{{\"retentionHours\":{{\"min\":1,\"max\":720}},\"maxRows\":{{\"min\":10000,\"max\":2000000}}}}}}",
      config.discardEventRetentionHours, config.discardChatterRetentionHours, config.discardEventMaxRows);
}

UiReply GetDiscardStorageSettings(ServiceRuntime& runtime, const ui::Envelope&) {
  return FromConfig(runtime, DiscardStorageJson);
}

UiReply GetSecurityDetectionSettings(ServiceRuntime& runtime, const ui::Envelope&) {
  return FromConfig(runtime, [](const ServiceConfig& config) {
    return SecurityDetectionSettingsToJson(config.securityDetection, config.securitySensitiveServices);
  });
}

UiReply GetPassiveDiscoverySettings(ServiceRuntime& runtime, const ui::Envelope&) {
  return FromConfig(runtime, [](const ServiceConfig& config) {
    return fmt::format("{{\"passiveDiscoveryEnabled\":{}}}", config.passiveDiscoveryEnabled);
  });
}

UiReply GetStatisticsSettings(ServiceRuntime& runtime, const ui::Envelope&) {
  return FromConfig(runtime, [](const ServiceConfig& config) {
    return fmt::format("{{\"connectionHistoryEnabled\":{}}}", config.cnnStatsEnabled);
  });
}

UiReply GetDnsMetadataSettings(ServiceRuntime& runtime, const ui::Envelope&) {
  return FromConfig(runtime, [](const ServiceConfig& config) {
    return fmt::format("{{\"dnsCachePollingEnabled\":{},\"reverseDnsEnabled\":{}}}", config.dnsCachePollingEnabled,
                       config.reverseDnsEnabled);
  });
}

// The status reads the database, so it is built after the lock is released.
UiReply GetBrowserConnectorSettings(ServiceRuntime& runtime, const ui::Envelope&) {
  bool enabled = false;
  {
    std::lock_guard lock(runtime.SettingsMutex());
    enabled = runtime.ConfigLocked().browserConnectorEnabled;
  }
  return Json(runtime.BrowserConnectorStatusJson(enabled, UnixTimeNow()));
}

UiReply SetDiscardStorageSettings(ServiceRuntime& runtime, const ui::Envelope& request) {
  return Json(HandleSetDiscardStorage(runtime, request.message));
}
UiReply SetSecurityDetectionSettings(ServiceRuntime& runtime, const ui::Envelope& request) {
  return Json(HandleSetSecurityDetection(runtime, request.message));
}
UiReply SetPassiveDiscoverySettings(ServiceRuntime& runtime, const ui::Envelope& request) {
  return Json(HandleSetPassiveDiscovery(runtime, request.message));
}
UiReply SetStatisticsSettings(ServiceRuntime& runtime, const ui::Envelope& request) {
  return Json(HandleSetStatistics(runtime, request.message));
}
UiReply SetDnsMetadataSettings(ServiceRuntime& runtime, const ui::Envelope& request) {
  return Json(HandleSetDnsMetadata(runtime, request.message));
}
UiReply SetBrowserConnectorSettings(ServiceRuntime& runtime, const ui::Envelope& request) {
  return Json(HandleSetBrowserConnector(runtime, request.message));
}

}  // namespace quill
