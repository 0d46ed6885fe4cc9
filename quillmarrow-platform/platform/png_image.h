// 32-bit bitmaps and PNG files as WIC handles them: the PNG encoder of a
// 32bppPBGRA bitmap, the decoder with its conversion to 32bppBGRA, the
// 32bppPBGRA format converter and the Fant bitmap scaler. Real (libpng's
// simplified API). Stateless; any thread.
//
// A PNG is outside input: a decode refuses an image wider or taller than the
// caller's limit before it allocates the pixels, a file above kMaxPngFileBytes
// is not read, and ancillary chunks are bounded by libpng's chunk limit, so a
// small file that claims a huge image or inflates without end costs bounded
// time and memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::size_t kMaxPngFileBytes = 16 * 1024 * 1024;

// Rows top-down, each pixel blue, green, red, alpha.
struct BgraImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// The PNG bytes of a premultiplied (32bppPBGRA) image. ERROR_INVALID_PARAMETER
// for an empty image or a buffer of the wrong size.
Win32Error EncodePng(const BgraImage& premultiplied, std::string& png);
// The same written to a file (created or replaced; a failed write may leave
// part of it).
Win32Error WritePngFile(std::u16string_view path, const BgraImage& premultiplied);

// The image of PNG bytes in straight (not premultiplied) BGRA.
// ERROR_INVALID_DATA for bytes that are no PNG or a damaged one,
// ERROR_NOT_ENOUGH_MEMORY for an image above `maxDimension` on a side.
Win32Error DecodePng(std::string_view png, std::uint32_t maxDimension, BgraImage& image);
// The same for a file; ERROR_INVALID_DATA as well for a file above
// kMaxPngFileBytes.
Win32Error DecodePngFile(std::u16string_view path, std::uint32_t maxDimension, BgraImage& image);

// Straight BGRA to premultiplied, in place (rounded to nearest).
void Premultiply(BgraImage& image);
// Premultiplied back to straight, in place.
void Unpremultiply(BgraImage& image);

// WICBitmapInterpolationModeFant: each target pixel the area-weighted mean of
// the source pixels it covers. `width` and `height` at least 1.
BgraImage ScaleFant(const BgraImage& source, std::uint32_t width, std::uint32_t height);

}  // namespace quill::platform
