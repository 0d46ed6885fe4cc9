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

// What the caller knows of the event's source; any field may be empty.
struct SecurityEventSourceAttribution {
  std::string sourceName;
  std::string sourceNameAssociation;
  std::string sourceMac;
  std::string sourceMacAssociation;
};

// The event object. The stored router evidence is embedded as a JSON value
// only when it parses as a JSON object; other stored text is written as a
// JSON string, so that the reply stays valid JSON.
std::string SecurityEventToJson(const LocalSecurityEventRecord& event,
                                const SecurityEventSourceAttribution& attribution);

// The built-in presets.
SecurityDetectionSettings LowDetectionPreset();
SecurityDetectionSettings MediumDetectionPreset();
SecurityDetectionSettings HighDetectionPreset();

std::string DetectionValuesToJson(const SecurityDetectionSettings& settings);
std::string SensitiveServicesToJson(const std::vector<SensitiveService>& services);
std::string SecurityDetectionSettingsToJson(const SecurityDetectionSettings& settings,
                                            const std::vector<SensitiveService>& services);

}  // namespace quill
