// One gateway router of the machine, identified by its MAC text, as the
// gateway topology finds it and the router storage remembers it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill {

struct GatewayRouter {
  std::string mac;
  std::string deviceName;  // from the device lookup at the first sighting
  std::vector<std::string> addresses;  // first sighting order, no duplicates, at most 32
  std::int64_t deviceId = 0;
  bool reachable = false;  // a neighbour entry of it was reachable or permanent
};

}  // namespace quill
