// Setting up and tearing down everything the driver owns in the filtering
// engine and beside its control device: the worker thread, the injection
// handle, the 22 callouts (driver/callout_table.h), the engine sessions, the
// persistent provider and sublayer the service shares, and the driver's 16
// filters (aggregate, transport and discard callouts, in the dynamic session
// so that the engine removes them when it closes).
//
// Both run at PASSIVE_LEVEL on the loading thread: registration once in
// DriverEntry before the device accepts opens, tear-down at unload or after
// a failed load.
#pragma once

#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

// Once: success at once when already registered. STATUS_DEVICE_NOT_READY
// without a control device or when the filtering engine is not running;
// otherwise the failing step's status. On failure everything it made is torn
// down before the status is returned.
NTSTATUS RegisterWfpObjects();

// Tear-down, in order: stopping set and the service disconnected; the worker
// stopped and joined; every held request blocked, the remembered verdicts
// freed, every flow detached (live flows lose their platform flow context);
// the dynamic session, then the plain session closed (provider and sublayer
// stay, being persistent); every registered callout unregistered, retried
// every 100 ms while the platform still uses it; once no reinjection is in
// flight the injection handle destroyed; the traffic tables and the discard
// ring emptied; `registered` cleared and the held count 0.
void UnregisterWfpObjects();

// Adds one management callout (key, display data, the shared provider, its
// layer) and its driver filter (that layer, the shared sublayer and provider,
// an 8-bit weight, no conditions, `actionType` naming the callout, raw
// context 0, not persistent) in `session`. STATUS_INVALID_PARAMETER when
// session, keys or name are missing; an object that already exists counts as
// added.
NTSTATUS AddCalloutAndFilter(platform::WfpHandle session, const platform::Guid* layerKey,
                             const platform::Guid* calloutKey, const char16_t* name, const char16_t* description,
                             std::uint8_t weight, std::uint32_t actionType);

}  // namespace quill::drv
