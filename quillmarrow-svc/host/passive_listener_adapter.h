// The passive multicast listener behind the inventory's switch.
#pragma once

#include <memory>

#include "host/local_device_inventory.h"

namespace quill {

std::unique_ptr<PassiveListener> MakePassiveListener();

}  // namespace quill
