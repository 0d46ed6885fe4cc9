// The state file reader over arbitrary bytes: whatever reads is written in
// the file's layout, and that file reads back to an equal state and is
// written again byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updates/document_readers.h"
#include "updates/document_writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace updates = quill::ui_lib::updates;
  using quill::fuzz::Check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto state = updates::parse_persisted_state(text);
  if (!state.ok()) return 0;
  const std::string file = updates::write_persisted_state(state.value());
  const auto again = updates::parse_persisted_state(file);
  Check(again.ok());
  Check(again.value() == state.value());
  Check(updates::write_persisted_state(again.value()) == file);
  return 0;
}
