#include "router/router_records.h"

#include <fmt/format.h>

namespace quill {

std::string RouterEndpointKey(const RouterEndpoint& endpoint) {
  return fmt::format("{}|{}|{}|{}|{}|{}", endpoint.mac, endpoint.family, endpoint.address,
                     endpoint.scopeId != 0 ? "link" : "global", endpoint.protocol, endpoint.port);
}

}  // namespace quill
