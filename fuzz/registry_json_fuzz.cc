// The registry file loader: any input either loads or is refused with a
// message, and a refused input leaves the previous contents in place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::platform;
  Registry registry;
  registry.SetValue(RegistryRoot::LocalMachine, u"Kept", u"V", RegistryValue::Dword(7));
  std::string error;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  if (registry.LoadJson(json, error)) return 0;
  if (error.empty()) __builtin_trap();
  RegistryValue kept;
  if (registry.GetValue(RegistryRoot::LocalMachine, u"Kept", u"V", kept) != ERROR_SUCCESS ||
      !(kept == RegistryValue::Dword(7))) {
    __builtin_trap();
  }
  return 0;
}
