// One native message from the browser: read, checked, relayed to the service
// and answered with exactly one reply frame, whatever happened.
#pragma once

#include <string_view>

#include "browserhost/byte_stream.h"
#include "browserhost/host_log.h"

namespace quill::browserhost {

// Writes the one reply to `output`; a reply that cannot be written is dropped
// (the browser has gone, and the next read ends the loop).
void HandleNativeMessage(std::string_view payload, ByteStream& output, HostLog& log);

}  // namespace quill::browserhost
