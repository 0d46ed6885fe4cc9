// Reply writers shared by the security event requests and the detection
// settings requests: one local security event as its JSON object, and the
// detection thresholds with their presets, service policies and limits.
// Pure functions of their arguments; callers copy settings under the
// settings lock first.
#pragma once

#include <string>
#include <vector>

#include "config/security_detection_settings.h"
#include "config/sensitive_service.h"
#include "database/security_event_records.h"

namespace quill {

// How the source of a probe event is shown: a name and a hardware address
// (lower-case hex pairs joined by ':'), each with where it came from. The
// default is the empty context.
struct SecurityEventDisplayContext {
  std::string name;
  std::string nameSource = "none";  // "recordedDevice", "inventoryAddress" or "observedHostname"
  std::string mac;
  std::string macSource = "none";  // "event" or "stableBinding"
};

// Whether the event is a probe of this computer ("portScan" or
// "sensitivePortProbe"): the only events whose source is named for display.
bool IsProbeEvent(const LocalSecurityEventRecord& event);

// Stored JSON text as a reply value: null when empty, the text itself when
// it parses as a JSON object, else the text as a JSON string, so that stored
// data never breaks the reply.
std::string StoredJsonObjectValue(const std::string& stored);

// The event object. A context without a name (or hardware address) leaves
// a probe event its recorded device name (or its own hardware address).
std::string SecurityEventToJson(const LocalSecurityEventRecord& event, const SecurityEventDisplayContext& context);

// The built-in presets.
SecurityDetectionSettings LowDetectionPreset();
SecurityDetectionSettings MediumDetectionPreset();
SecurityDetectionSettings HighDetectionPreset();

std::string DetectionValuesToJson(const SecurityDetectionSettings& settings);
std::string SensitiveServicesToJson(const std::vector<SensitiveService>& services);
std::string SecurityDetectionSettingsToJson(const SecurityDetectionSettings& settings,
                                            const std::vector<SensitiveService>& services);

}  // namespace quill
