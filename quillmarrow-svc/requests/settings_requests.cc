// Each setter validates its parameters, changes a copy of the configuration
// under the settings lock, saves it and steps the components before the copy
// becomes current, and publishes "state.changed" after the lock is released.
#include "requests/settings_requests.h"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/request_json.h"
#include "common/service_log.h"
#include "database/db_text.h"
#include "host/service_runtime.h"
#include "platform/error.h"
#include "platform/text.h"
#include "requests/security_replies.h"
#include "requests/settings_operations.h"

namespace quill {
namespace {

std::int32_t RequiredInt32(std::string_view json, std::string_view key) {
  const std::optional<std::int64_t> value = ReadJsonInt64(json, key);
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    throw std::invalid_argument(fmt::format("{} is required and must be an integer.", key));
  }
  return static_cast<std::int32_t>(*value);
}

bool RequiredBool(std::string_view json, std::string_view key, std::string_view sentence) {
  const std::optional<bool> value = ReadJsonBool(json, key);
  if (!value) throw std::invalid_argument(std::string(sentence));
  return *value;
}

bool RequiredBool(std::string_view json, std::string_view key) {
  return RequiredBool(json, key, fmt::format("{} is required and must be a boolean.", key));
}

std::string Trimmed(std::string text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::vector<SensitiveService> ReadServicePolicies(std::string_view json) {
  const std::optional<std::vector<std::string_view>> objects = ReadJsonObjectList(json, "servicePolicies");
  if (!objects) throw std::invalid_argument("servicePolicies is required and must be an array.");
  std::vector<SensitiveService> services;
  for (std::string_view object : *objects) {
    const std::optional<std::string> name = ReadJsonString(object, "name");
    const std::optional<std::string> protocol = ReadJsonString(object, "protocol");
    const std::optional<std::int64_t> port = ReadJsonInt64(object, "port");
    const std::optional<bool> enabled = ReadJsonBool(object, "enabled");
    const std::optional<std::string> level = ReadJsonString(object, "level");
    const std::optional<bool> predefined = ReadJsonBool(object, "predefined");
    if (!name || !protocol || !port || !enabled || !level || !predefined || *port < 1 || *port > 65535) {
      throw std::invalid_argument(
          "Every service policy requires a valid name, protocol, port, enabled state, level, and predefined state.");
    }
    SensitiveService service;
    service.name = Trimmed(*name);
    service.protocol = *protocol == "tcp" ? kProtocolTcp : *protocol == "udp" ? kProtocolUdp : 0;
    service.port = static_cast<std::uint16_t>(*port);
    service.enabled = *enabled;
    service.level = *level == "normal" ? kSensitiveLevelNormal : *level == "high" ? kSensitiveLevelHigh : 255;
    service.predefined = *predefined;
    services.push_back(std::move(service));
  }
  return services;
}

// Writes the unchanged configuration back over a copy that was saved.
void RestoreConfigFile(const ServiceConfig& current) noexcept {
  try {
    ServiceConfig::Save(current);
  } catch (...) {
    // The first failure is the one reported.
  }
}

// Sets one switch, saving it always and before it becomes current, so that a
// failed save leaves the running value (and what it steers) as it was.
// Returns whether the value changed.
bool SaveSwitch(ServiceRuntime& runtime, bool ServiceConfig::*member, bool value) {
  std::lock_guard lock(runtime.SettingsMutex());
  ServiceConfig copy = runtime.ConfigLocked();
  copy.*member = value;
  ServiceConfig::Save(copy);
  const bool changed = runtime.ConfigLocked().*member != value;
  runtime.StoreConfigLocked(std::move(copy));
  return changed;
}

}  // namespace

std::string HandleSetDiscardStorage(ServiceRuntime& runtime, std::string_view json) {
  const std::int32_t retention = RequiredInt32(json, "retentionHours");
  const std::int32_t chatter = RequiredInt32(json, "chatterRetentionHours");
  const std::int32_t maxRows = RequiredInt32(json, "maxRows");
  if (retention < 1 || retention > 720) throw std::invalid_argument("retentionHours must be between 1 and 720.");
  if (chatter < -1 || chatter > retention) {
    throw std::invalid_argument("chatterRetentionHours must be -1 or between 0 and retentionHours.");
  }
  if (maxRows < 10000 || maxRows > 2000000) throw std::invalid_argument("maxRows must be between 10000 and 2000000.");
  bool changed = false;
  std::string reply;
  {
    std::lock_guard lock(runtime.SettingsMutex());
    const ServiceConfig& current = runtime.ConfigLocked();
    if (current.discardEventRetentionHours != retention || current.discardChatterRetentionHours != chatter ||
        current.discardEventMaxRows != maxRows) {
      ServiceConfig copy = current;
      copy.discardEventRetentionHours = retention;
      copy.discardChatterRetentionHours = chatter;
      copy.discardEventMaxRows = maxRows;
      try {
        ServiceConfig::Save(copy);
        runtime.Database().PruneDiscardTelemetry(retention, chatter, maxRows);
      } catch (...) {
        RestoreConfigFile(runtime.ConfigLocked());
        throw;
      }
      runtime.StoreConfigLocked(std::move(copy));
      changed = true;
    }
    reply = DiscardStorageJson(runtime.ConfigLocked());
  }
  if (changed) runtime.PublishStateChanged("settings", {"discardStorage"});
  return reply;
}

std::string HandleSetSecurityDetection(ServiceRuntime& runtime, std::string_view json) {
  SecurityDetectionSettings settings;
  settings.tcpProbeDistinctPorts = RequiredInt32(json, "tcpProbeDistinctPorts");
  settings.tcpProbeWindowSeconds = RequiredInt32(json, "tcpProbeWindowSeconds");
  settings.tcpScanDistinctPorts = RequiredInt32(json, "tcpScanDistinctPorts");
  settings.tcpScanWindowSeconds = RequiredInt32(json, "tcpScanWindowSeconds");
  settings.udpScanDistinctPorts = RequiredInt32(json, "udpScanDistinctPorts");
  settings.udpScanWindowSeconds = RequiredInt32(json, "udpScanWindowSeconds");
  settings.sensitiveTcpDistinctPorts = RequiredInt32(json, "sensitiveTcpDistinctPorts");
  settings.sensitiveTcpAttempts = RequiredInt32(json, "sensitiveTcpAttempts");
  settings.sensitiveUdpAttempts = RequiredInt32(json, "sensitiveUdpAttempts");
  settings.sensitivePortWindowSeconds = RequiredInt32(json, "sensitivePortWindowSeconds");
  settings.portScanDetectionEnabled = RequiredBool(json, "portScanDetectionEnabled");
  settings.sensitiveServiceDetectionEnabled = RequiredBool(json, "sensitiveServiceDetectionEnabled");
  const std::vector<SensitiveService> services = ReadServicePolicies(json);
  std::string error;
  if (!settings.Validate(error) || !ValidateSensitiveServices(services, error)) throw std::invalid_argument(error);
  bool changed = false;
  {
    std::lock_guard lock(runtime.SettingsMutex());
    const ServiceConfig& current = runtime.ConfigLocked();
    if (!(current.securityDetection == settings) || current.securitySensitiveServices != services) {
      ServiceConfig copy = current;
      copy.securityDetection = settings;
      copy.securitySensitiveServices = services;
      try {
        ServiceConfig::Save(copy);
        runtime.Database().ConfigureDiscardAnalysis(settings, services);
      } catch (...) {
        RestoreConfigFile(runtime.ConfigLocked());
        throw;
      }
      runtime.StoreConfigLocked(std::move(copy));
      changed = true;
    }
  }
  if (changed) runtime.PublishStateChanged("settings", {"securityDetection"});
  return SecurityDetectionSettingsToJson(settings, services);
}

std::string HandleSetPassiveDiscovery(ServiceRuntime& runtime, std::string_view json) {
  const bool enabled = RequiredBool(json, "passiveDiscoveryEnabled", "passiveDiscoveryEnabled is required.");
  if (SaveSwitch(runtime, &ServiceConfig::passiveDiscoveryEnabled, enabled)) {
    runtime.ApplyPassiveDiscoveryState();
    runtime.PublishStateChanged("settings", {"passiveDiscoveryEnabled"});
  }
  return fmt::format("{{\"passiveDiscoveryEnabled\":{}}}", enabled);
}

std::string HandleSetStatistics(ServiceRuntime& runtime, std::string_view json) {
  const bool enabled = RequiredBool(json, "connectionHistoryEnabled");
  bool changed = false;
  {
    std::lock_guard statistics(runtime.StatisticsMutex());
    std::lock_guard settings(runtime.SettingsMutex());
    if (runtime.ConfigLocked().cnnStatsEnabled != enabled) {
      ServiceConfig copy = runtime.ConfigLocked();
      copy.cnnStatsEnabled = enabled;
      runtime.SwitchConnectionHistory(enabled);
      try {
        ServiceConfig::Save(copy);
        runtime.PushDriverRuntimeConfig(copy, "statisticsSettings");
      } catch (...) {
        try {
          ServiceConfig::Save(runtime.ConfigLocked());
        } catch (const platform::HresultError& restore) {
          ServiceLog::Warn("Failed to restore statistics setting after driver update failure: {}",
                           platform::Utf16ToUtf8(restore.message()));
        } catch (const std::exception& restore) {
          ServiceLog::Warn("Failed to restore statistics setting after driver update failure: {}", restore.what());
        }
        throw;
      }
      runtime.StoreConfigLocked(std::move(copy));
      changed = true;
    }
  }
  if (changed) {
    runtime.PublishStateChanged("settings", {"connectionHistoryEnabled"});
    runtime.PublishStateChanged("stats", {"connectionHistoryEnabled"});
  }
  return fmt::format("{{\"connectionHistoryEnabled\":{}}}", enabled);
}

std::string HandleSetDnsMetadata(ServiceRuntime& runtime, std::string_view json) {
  constexpr std::string_view kSentence =
      "dnsCachePollingEnabled and reverseDnsEnabled are required and must be booleans.";
  const bool polling = RequiredBool(json, "dnsCachePollingEnabled", kSentence);
  const bool reverse = RequiredBool(json, "reverseDnsEnabled", kSentence);
  bool changed = false;
  ServiceConfig result;
  {
    std::lock_guard lock(runtime.SettingsMutex());
    const ServiceConfig& current = runtime.ConfigLocked();
    if (current.dnsCachePollingEnabled != polling || current.reverseDnsEnabled != reverse) {
      ServiceConfig copy = current;
      copy.dnsCachePollingEnabled = polling;
      copy.reverseDnsEnabled = reverse;
      ServiceConfig::Save(copy);
      runtime.StoreConfigLocked(std::move(copy));
      changed = true;
    }
    result = runtime.ConfigLocked();
  }
  if (changed) {
    // The resolver clamps the interval and the lookup rate and wakes its worker.
    runtime.ApplyIpMetadataConfig(result);
    runtime.PublishStateChanged("settings", {"dnsCachePollingEnabled", "reverseDnsEnabled"});
  }
  return fmt::format("{{\"dnsCachePollingEnabled\":{},\"reverseDnsEnabled\":{}}}", result.dnsCachePollingEnabled,
                     result.reverseDnsEnabled);
}

std::string HandleSetBrowserConnector(ServiceRuntime& runtime, std::string_view json) {
  const bool enabled = RequiredBool(json, "browserConnectorEnabled", "browserConnectorEnabled is required.");
  if (SaveSwitch(runtime, &ServiceConfig::browserConnectorEnabled, enabled)) {
    runtime.PublishStateChanged("settings", {"browserConnectorEnabled", "browserConnectorStatus"});
  }
  return runtime.BrowserConnectorStatusJson(enabled, UnixTimeNow());
}

}  // namespace quill
