// A downloaded installer is outside bytes: the header step and the version
// step refuse any damage with one of their sentences, never by reading past
// what is there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updates/installer_verification.h"

namespace {

namespace updates = quill::ui_lib::updates;
using quill::fuzz::Check;

bool one_of(const std::optional<std::string>& refusal, std::initializer_list<std::string_view> texts) {
  if (!refusal) return true;
  for (std::string_view text : texts) {
    if (refusal->starts_with(text)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  const updates::ReadExactlyAt read = [&image](std::uint64_t position, std::size_t count, std::string& bytes) {
    if (position > image.size() || image.size() - position < count) return false;
    bytes = image.substr(position, count);
    return true;
  };
  Check(one_of(updates::check_installer_header(read), {"The installer has an invalid executable header.",
                                                       "The installer architecture does not match this Quillmarrow build."}));
  Check(one_of(updates::check_installer_version_block(image, {1, 4, 2}),
               {"The installer fixed version metadata was invalid.", "The installer version was "}));
  return 0;
}
