// The runtime's "local device discovery" slot: the device inventory, made
// on first use from the runtime's ports.
#pragma once

#include <memory>

#include "host/runtime_components.h"

namespace quill {

std::unique_ptr<DiscoveryComponent> MakeDiscoveryComponent();

}  // namespace quill
