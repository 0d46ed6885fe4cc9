// The registered name and description of a TCP or UDP port.
#pragma once

#include <cstdint>
#include <string_view>

namespace quill {

// The texts live as long as the program; all empty when not found.
struct PortService {
  bool found = false;
  std::string_view name;
  std::string_view description;
  std::string_view transport;
};

// Only TCP (6) and UDP (17) ports below 65536 have entries. Never allocates.
PortService LookupPortService(std::int32_t protocol, std::int32_t port);

}  // namespace quill
