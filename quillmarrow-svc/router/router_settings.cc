#include "router/router_settings.h"

#include <algorithm>
#include <stdexcept>

#include "router/router_json.h"

namespace quill {

namespace {

RouterServicePort PortFromJson(const platform::JsonObject& entry) {
  const std::string protocol = ReadRouterString(entry, u"protocol");
  const std::int64_t port = ReadRouterInteger(entry, u"port");
  if ((protocol != "ssh" && protocol != "tls") || port < 1 || port > 65535) {
    throw std::invalid_argument("Choose SSH or TLS and a port from 1 to 65535.");
  }
  return {protocol, static_cast<std::uint16_t>(port)};
}

}  // namespace

platform::JsonObject RouterSettingsToJson(const RouterSettings& settings) {
  platform::JsonObject object;
  SetJsonBool(object, u"enabled", settings.enabled);
  platform::JsonArray ports;
  for (const RouterServicePort& entry : settings.ports) {
    platform::JsonObject port;
    SetJsonString(port, u"protocol", entry.protocol);
    SetJsonNumber(port, u"port", entry.port);
    ports.Append(platform::JsonValue::FromObject(port));
  }
  object.Insert(u"ports", platform::JsonValue::FromArray(ports));
  return object;
}

RouterSettings RouterSettingsFromJson(const platform::JsonObject& object) {
  RouterSettings settings;
  settings.enabled = ReadRouterBool(object, u"enabled");
  settings.ports.clear();
  const platform::JsonArray ports = object.GetNamedArray(u"ports");
  if (ports.Size() > kMaxRouterServicePorts) {
    throw std::invalid_argument("At most 16 router service ports are allowed.");
  }
  for (std::uint32_t i = 0; i < ports.Size(); ++i) {
    RouterServicePort port = PortFromJson(ports.GetAt(i).GetObject());
    if (std::find(settings.ports.begin(), settings.ports.end(), port) != settings.ports.end()) {
      throw std::invalid_argument("Duplicate router service port.");
    }
    settings.ports.push_back(std::move(port));
  }
  return settings;
}

}  // namespace quill
