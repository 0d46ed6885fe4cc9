// The top-level keys of the configuration file, current and legacy, each with
// the reader that sets its field. A line that begins with none of them is a
// firewall-rule line.
#pragma once

#include <string_view>

#include "config/service_config.h"

namespace quill {

// What a setter may need of the whole text.
struct ConfigParseContext {
  bool hasCnnStatsKey = false;  // "cnnStatsEnabled:" occurs in the text
};

struct ConfigKey {
  std::string_view key;  // with its colon, e.g. "appFirewallEnabled:"
  void (*set)(ServiceConfig& config, std::string_view value, const ConfigParseContext& context);
};

// The key `line` begins with, or nullptr. Keys end with their colon, so at
// most one matches.
const ConfigKey* FindTopLevelConfigKey(std::string_view line);

}  // namespace quill
