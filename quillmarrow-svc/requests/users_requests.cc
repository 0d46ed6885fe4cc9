#include "requests/users_requests.h"

#include <fmt/format.h>

#include "host/service_runtime.h"

namespace quill {

std::string HandleUsersRefreshNames(ServiceRuntime& runtime) {
  const ServiceRuntime::UserNameResolution resolution =
      runtime.ResolveUserNames(runtime.Database().GetCnnUserSids(), true);
  runtime.InvalidateCnnReports();
  return fmt::format("{{\"total\":{},\"resolved\":{},\"unresolved\":{},\"changed\":{}}}", resolution.total,
                     resolution.resolved, resolution.unresolved, resolution.changed);
}

}  // namespace quill
