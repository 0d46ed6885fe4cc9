// The firewall slots of the runtime over one shared RuntimeFirewall.
#pragma once

#include "host/runtime_components.h"
#include "platform/filtering_engine_api.h"

namespace quill {

// Fills the WFP manager, filter catalog, firewall rules and temporary
// grants slots; `engine`
// must outlive the components.
void AddFirewallComponents(RuntimeComponents& components, platform::FilteringEngineApi& engine);

}  // namespace quill
