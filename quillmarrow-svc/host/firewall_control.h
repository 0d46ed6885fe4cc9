// What the decision road's steps work on: the service's filtering-engine
// objects and the runtime that owns the device, the database, the settings
// and the event publishers.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/runtime_firewall.h"
#include "host/service_runtime.h"

namespace quill {

// The release reason of held requests once the application firewall is off.
inline constexpr std::string_view kFirewallDisabledReason = "appFirewallDisabled";

struct FirewallControl {
  RuntimeFirewall& firewall;
  ServiceRuntime& runtime;
};

}  // namespace quill
