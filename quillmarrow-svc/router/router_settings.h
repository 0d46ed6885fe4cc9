// The router monitoring settings and their JSON form
// {"enabled":bool,"ports":[{"protocol","port"}...]}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json_object.h"

namespace quill {

inline constexpr std::size_t kMaxRouterServicePorts = 16;

struct RouterServicePort {
  std::string protocol;  // "ssh" or "tls"
  std::uint16_t port = 0;

  bool operator==(const RouterServicePort&) const = default;
};

struct RouterSettings {
  bool enabled = false;
  std::vector<RouterServicePort> ports = {{"ssh", 22}, {"tls", 443}};
};

platform::JsonObject RouterSettingsToJson(const RouterSettings& settings);
// The defaults do not survive: a settings object without "ports" fails, and
// nothing is returned unless every entry passed.
RouterSettings RouterSettingsFromJson(const platform::JsonObject& object);

}  // namespace quill
