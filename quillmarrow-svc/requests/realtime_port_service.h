// The reply writers of blocked-traffic views: which filter discarded a
// packet and the registered service of a port, and "realtime.get_port_service".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/filter_snapshot.h"

namespace quill {

// The snapshot's attribution under the caller's filter id (the snapshot id
// written as a quoted decimal).
std::string FilterAttributionToJson(std::uint64_t filterId, const FilterSnapshot& snapshot);

// {"name","description","transport"} of a TCP or UDP port; null when the
// registry has none.
std::string PortServiceToJson(std::uint32_t protocol, std::uint32_t port);

// "protocol" 0..255 and "port" 0..65535 are required; otherwise throws
// std::invalid_argument.
std::string HandleRealtimeGetPortService(std::string_view json);

}  // namespace quill
