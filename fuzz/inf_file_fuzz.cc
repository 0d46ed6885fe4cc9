// The INF reader on arbitrary bytes (an installer's package is outside
// input): it never fails but with its codes, and what it accepts holds only
// non-empty section names and lines with at least one value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/inf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  InfFile inf;
  const Win32Error error = InfFile::Parse(text, inf);
  if (error != ERROR_SUCCESS) {
    quill::fuzz::Check(error == ERROR_GENERAL_SYNTAX);
    return 0;
  }
  quill::fuzz::Check(size <= kMaxInfSize);
  for (const std::u16string_view name : {u"Version", u"DefaultInstall", u"DefaultInstall.Services"}) {
    const auto* lines = inf.Section(name);
    if (lines == nullptr) continue;
    for (const InfLine& line : *lines) quill::fuzz::Check(!line.values.empty());
  }
  return 0;
}
