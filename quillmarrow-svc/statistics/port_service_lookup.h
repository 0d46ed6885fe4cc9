// The registered service name of a port, as the breakdown shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quill {

// Texts that live as long as the program.
struct PortServiceName {
  std::string_view name;
  std::string_view description;
  std::string_view transport;
};

// The registry's entry of (IP protocol, port), or nothing.
using PortServiceLookup = std::function<std::optional<PortServiceName>(std::int32_t protocol, std::int32_t port)>;

}  // namespace quill
