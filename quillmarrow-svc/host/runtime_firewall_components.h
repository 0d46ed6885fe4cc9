// The firewall slots of the runtime over one shared RuntimeFirewall.
#pragma once

#include <memory>

#include "host/runtime_components.h"
#include "host/runtime_firewall.h"
#include "platform/filtering_engine_api.h"

namespace quill {

// Fills the WFP manager, filter catalog, firewall rules, firewall control
// and temporary grants slots; `engine` must outlive the components.
// Returns the objects the slots share.
std::shared_ptr<RuntimeFirewall> AddFirewallComponents(RuntimeComponents& components,
                                                       platform::FilteringEngineApi& engine);

}  // namespace quill
