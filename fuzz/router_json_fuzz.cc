// Stored router JSON: any text parses or fails with the size text or the
// JSON library's error; settings come back valid or not at all; the readers
// never fail otherwise.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/error.h"
#include "router/router_json.h"
#include "router/router_settings.h"

namespace {

void CheckSettings(const quill::RouterSettings& settings) {
  if (settings.ports.size() > quill::kMaxRouterServicePorts) __builtin_trap();
  for (std::size_t i = 0; i < settings.ports.size(); ++i) {
    const quill::RouterServicePort& port = settings.ports[i];
    if ((port.protocol != "ssh" && port.protocol != "tls") || port.port == 0) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j) {
      if (settings.ports[j] == port) __builtin_trap();
    }
  }
}

template <typename Read>
void Tolerate(Read read) {
  try {
    read();
  } catch (const quill::platform::HresultError&) {
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const quill::platform::JsonObject object = quill::ParseRouterJson(text);
    Tolerate([&] { CheckSettings(quill::RouterSettingsFromJson(object)); });
    for (std::u16string_view name : {u"enabled", u"ports", u"port", u"fingerprint", u"revision"}) {
      Tolerate([&] { quill::ReadRouterString(object, name); });
      Tolerate([&] { quill::ReadRouterInteger(object, name); });
      Tolerate([&] { quill::ReadRouterBool(object, name); });
    }
  } catch (const quill::platform::HresultError&) {
  } catch (const std::invalid_argument& error) {
    if (size <= quill::kMaxRouterJsonBytes) __builtin_trap();
  }
  return 0;
}
