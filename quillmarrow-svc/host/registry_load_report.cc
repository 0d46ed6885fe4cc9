#include "host/registry_load_report.h"

#include <string>

#include "common/service_log.h"
#include "platform/registry.h"

namespace quill {

void ReportRegistryLoadError() noexcept {
  try {
    const std::string error = platform::Registry::Machine().LoadError();
    if (error.empty()) return;
    ServiceLog::Error("Machine registry could not be loaded; every registry read of the service fails; reason={}",
                      error);
  } catch (...) {
    // Out of memory copying the text: the reads still fail with their own error.
  }
}

}  // namespace quill
