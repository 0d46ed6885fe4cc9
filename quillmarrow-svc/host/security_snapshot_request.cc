// "overview.get_security_snapshot": listening services, who is connected to
// them and who contacted them lately, with the protection switches.
#include <stdexcept>

#include "host/runtime_statistics.h"

namespace quill {

std::string RuntimeStatistics::HandleOverviewGetSecuritySnapshot(ServiceRuntime&) {
  throw std::runtime_error("Security overview is unavailable.");
}

}  // namespace quill
