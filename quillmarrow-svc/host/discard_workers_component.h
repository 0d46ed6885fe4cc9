// The runtime's "discard workers" slot: the discard pipeline over the
// runtime's device, database, firewall objects, events and UI broadcast.
#pragma once

#include <memory>

#include "host/runtime_components.h"

namespace quill {

std::unique_ptr<DiscardWorkersComponent> MakeDiscardWorkersComponent();

}  // namespace quill
