#include "host/service_entry.h"

#include "host/service_host.h"
#include "host/service_runtime.h"

namespace quill {

int ServiceProcessMain(std::span<const std::u16string> arguments) {
  // Lives until the process exits, so that a runtime still set then is
  // destroyed with it.
  static ServiceHost<ServiceRuntime> host([] { return std::make_unique<ServiceRuntime>(); });
  return host.Main(arguments);
}

}  // namespace quill
