#include "service_entry.h"

#include "host/service_host.h"
#include "host/service_runtime.h"
#include "requests/ui_request_dispatch.h"

namespace quill {

int ServiceProcessMain(std::span<const std::u16string> arguments) {
  // Lives until the process exits, so that a runtime still set then is
  // destroyed with it.
  static ServiceHost<ServiceRuntime> host([] {
    auto runtime = std::make_unique<ServiceRuntime>();
    runtime->SetUiRequestServer(&ServeUiRequest);
    return runtime;
  });
  return host.Main(arguments);
}

}  // namespace quill
