// Which traffic a runtime rule filter covers; also the scope of a stored
// filter attribution.
#pragma once

#include <cstdint>

namespace quill {

enum class RuntimeFilterScope : std::uint32_t {
  Outbound = 1,  // the connect layers, IPv4 and IPv6
  Inbound = 2,   // the receive-accept layers, IPv4 and IPv6
  Both = 3,      // all four layers
};

}  // namespace quill
