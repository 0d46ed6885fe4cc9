// Icon images and PNG files are outside bytes: no bytes may crash the
// decoders, and what they decode is bounded by their limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/icon_image.h"
#include "platform/png_image.h"

namespace {

namespace platform = quill::platform;
using quill::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // An .ico file: its directory, then each image it points at.
  for (const platform::IconDirectoryEntry& entry : platform::ParseIconDirectory(bytes, false)) {
    if (entry.location > bytes.size() || entry.bytes > bytes.size() - entry.location) continue;
    platform::Icon icon;
    if (platform::DecodeIconImage(bytes.substr(entry.location, entry.bytes), icon)) {
      Check(icon.image.pixels.size() == std::size_t{icon.image.width} * icon.image.height * 4);
      const platform::BgraImage drawn = platform::DrawIcon(icon, 16);
      Check(drawn.pixels.size() == 16 * 16 * 4);
    }
  }
  platform::Icon icon;
  if (platform::DecodeIconImage(bytes, icon)) {
    Check(icon.image.width <= platform::kMaxIconDimension && icon.image.height <= platform::kMaxIconDimension);
  }
  platform::BgraImage image;
  if (platform::DecodePng(bytes, 256, image) == platform::ERROR_SUCCESS) {
    Check(image.width <= 256 && image.height <= 256);
  }
  return 0;
}
