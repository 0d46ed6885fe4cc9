// The runtime's "router monitor" slot: the router monitor over the
// runtime's database, its change callback and the UI's router requests.
#pragma once

#include <memory>

#include "host/runtime_components.h"

namespace quill {

std::unique_ptr<RouterWatchComponent> MakeRouterWatchComponent();

}  // namespace quill
