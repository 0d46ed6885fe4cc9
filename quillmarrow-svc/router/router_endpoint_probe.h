// One probe of one router service: connect from the interface on which the
// router is a neighbour and read the key its SSH or TLS service presents.
#pragma once

#include <functional>

#include "router/router_records.h"

namespace quill {

// Never raises: every failure is an "inconclusive" observation with its
// failure word, a refused connection the outcome "refused". The predicate is
// asked on the calling thread only.
RouterObservation ProbeRouterEndpoint(const RouterEndpoint& endpoint, const std::function<bool()>& cancelled);

}  // namespace quill
