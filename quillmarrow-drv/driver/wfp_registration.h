// Setting up and tearing down what the driver runs beside its control device.
//
// FIXME: the filtering-engine objects (callouts, provider, sublayer, the
// driver's filters, the injection handle) are registered here with the
// filtering engine stand-in; until then registration starts the worker
// thread only and tear-down stops it and blocks what is held.
#pragma once

#include "driver/driver_state.h"

namespace quill::drv {

// Once: success at once when already registered. On failure everything it
// made is torn down before the status is returned.
NTSTATUS RegisterWfpObjects();
// Tear-down, in order: stopping set and the service disconnected, the worker
// stopped and joined, every held request blocked; `registered` cleared.
void UnregisterWfpObjects();

}  // namespace quill::drv
