// quillhost's scenario parser: any text is a scenario or a ScenarioError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quillhost/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)quill::host::ParseScenario(text, "fuzz.json", "/base");
  } catch (const quill::host::ScenarioError&) {
  }
  return 0;
}
