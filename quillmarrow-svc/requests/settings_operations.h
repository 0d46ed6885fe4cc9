// The settings group of the UI methods: the getters, done here under the
// settings lock, and the setters of settings_requests.h.
#pragma once

#include <string>

#include "config/service_config.h"
#include "requests/ui_method_table.h"

namespace quill {

// The discard storage reply: the three values and their limits.
std::string DiscardStorageJson(const ServiceConfig& config);

UiReply GetDiscardStorageSettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply GetSecurityDetectionSettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply GetPassiveDiscoverySettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply GetStatisticsSettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply GetDnsMetadataSettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply GetBrowserConnectorSettings(ServiceRuntime& runtime, const ui::Envelope& request);

UiReply SetDiscardStorageSettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply SetSecurityDetectionSettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply SetPassiveDiscoverySettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply SetStatisticsSettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply SetDnsMetadataSettings(ServiceRuntime& runtime, const ui::Envelope& request);
UiReply SetBrowserConnectorSettings(ServiceRuntime& runtime, const ui::Envelope& request);

}  // namespace quill
