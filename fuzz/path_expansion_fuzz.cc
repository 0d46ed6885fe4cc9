// Registry value bytes (a machine's settings, written by whoever can write
// HKLM) through read_machine_string and expand_path_variables: no crash, and
// what the reporter makes of a value is a path it can test for absoluteness.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/file_vetting.h"
#include "discovery/machine_strings.h"
#include "fuzz_check.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quill::platform::Registry;
  using quill::platform::RegistryRoot;
  using quill::platform::RegistryValue;
  // UTF-16 units from the bytes, unpaired surrogates and NULs included.
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  constexpr std::u16string_view key = u"SYSTEM\\CurrentControlSet\\Control\\CrashControl";
  Registry& registry = Registry::Machine();
  registry.SetValue(RegistryRoot::LocalMachine, key, u"MinidumpDir",
                    (size % 3 == 0)   ? RegistryValue::String(text)
                    : (size % 3 == 1) ? RegistryValue::ExpandString(text)
                                      : RegistryValue::MultiString({text, text}));
  const auto value = quill::report::discovery::read_machine_string(key, u"MinidumpDir");
  if (value) {
    quill::fuzz::Check(!value->empty());
    const std::u16string expanded = quill::report::discovery::expand_path_variables(
        *value, {u"C:\\Users\\alice\\AppData\\Local", u"C:\\Users\\alice\\AppData\\Roaming"});
    (void)quill::report::discovery::is_absolute_path(expanded);
  }
  return 0;
}
