// What the decision road's steps work on: the service's filtering-engine
// objects and the runtime that owns the device, the database, the settings
// and the event publishers.
#pragma once

#include "host/runtime_firewall.h"
#include "host/service_runtime.h"

namespace quill {

struct FirewallControl {
  RuntimeFirewall& firewall;
  ServiceRuntime& runtime;
};

}  // namespace quill
