// The dispatcher of the default queue: checks each code's sizes (the rules
// of the control interface), parks WAIT_EVENT requests and completes every
// other request before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

void EvtIoDeviceControl(kernel::FxQueue* queue, kernel::FxRequest* request, std::size_t outputLength,
                        std::size_t inputLength, std::uint32_t ioControlCode);

}  // namespace quill::drv
