// The device-path conversion of the firewall rules lives in common/, shared
// with the driver client; config's code reaches it through this header.
#pragma once

#include "common/dos_device_path.h"
