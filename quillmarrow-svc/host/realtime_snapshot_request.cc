// "realtime.snapshot" and "realtime.reset": the driver's realtime counters
// as one consistent snapshot, handed out in pages.
#include <stdexcept>

#include "host/runtime_statistics.h"

namespace quill {

std::vector<std::uint8_t> RuntimeStatistics::HandleRealtimeSnapshot(ServiceRuntime&, std::string_view) {
  throw std::runtime_error("Realtime snapshot is unavailable.");
}

void RuntimeStatistics::HandleRealtimeReset(ServiceRuntime&) {
  throw std::runtime_error("Realtime reset is unavailable.");
}

}  // namespace quill
