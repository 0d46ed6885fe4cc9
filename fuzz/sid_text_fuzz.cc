// SID text and binary parsers: whatever they accept must print as text that
// parses back to the same SID.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/sid.h"
#include "platform/text.h"

namespace {

void CheckRoundTrip(const quill::platform::Sid& sid) {
  auto again = quill::platform::Sid::FromText(sid.ToText());
  if (!again || !(*again == sid)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quill::platform::Sid;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto sid = Sid::FromText(quill::platform::Utf8ToUtf16(text))) CheckRoundTrip(*sid);
  if (auto sid = Sid::FromBinary(std::span(data, size))) CheckRoundTrip(*sid);
  return 0;
}
