#include "platform/png_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/bounded_read.h"
#include "platform/files.h"
#include "platform/volumes.h"

namespace quill::platform {
namespace {

// Owns a png_image's read state.
class PngReader {
 public:
  PngReader() {
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngReader() { png_image_free(&image_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_image& Image() { return image_; }

 private:
  png_image image_;
};

std::uint8_t Divide255(std::uint32_t value) { return static_cast<std::uint8_t>((value + 127) / 255); }

}  // namespace

Win32Error EncodePng(const BgraImage& premultiplied, std::string& png) {
  if (premultiplied.width == 0 || premultiplied.height == 0 ||
      premultiplied.pixels.size() != std::size_t{premultiplied.width} * premultiplied.height * 4) {
    return ERROR_INVALID_PARAMETER;
  }
  BgraImage straight = premultiplied;
  Unpremultiply(straight);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = straight.width;
  image.height = straight.height;
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, straight.pixels.data(), 0, nullptr)) {
    return ERROR_INVALID_DATA;
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, straight.pixels.data(), 0, nullptr)) {
    return ERROR_INVALID_DATA;
  }
  bytes.resize(size);
  png = std::move(bytes);
  return ERROR_SUCCESS;
}

Win32Error WritePngFile(std::u16string_view path, const BgraImage& premultiplied) {
  std::string png;
  if (Win32Error error = EncodePng(premultiplied, png)) return error;
  WritableFile file;
  if (Win32Error error = OpenFileForWriting(path, CreateDisposition::CreateAlways, file)) return error;
  if (Win32Error error = file.Write(png)) return error;
  return file.Close();
}

Win32Error DecodePng(std::string_view png, std::uint32_t maxDimension, BgraImage& image) {
  PngReader reader;
  png_image& state = reader.Image();
  if (!png_image_begin_read_from_memory(&state, png.data(), png.size())) return ERROR_INVALID_DATA;
  if (state.width == 0 || state.height == 0) return ERROR_INVALID_DATA;
  if (state.width > maxDimension || state.height > maxDimension) return ERROR_NOT_ENOUGH_MEMORY;
  state.format = PNG_FORMAT_BGRA;
  BgraImage decoded;
  decoded.width = state.width;
  decoded.height = state.height;
  decoded.pixels.resize(PNG_IMAGE_SIZE(state));
  if (!png_image_finish_read(&state, nullptr, decoded.pixels.data(), 0, nullptr)) return ERROR_INVALID_DATA;
  image = std::move(decoded);
  return ERROR_SUCCESS;
}

Win32Error DecodePngFile(std::u16string_view path, std::uint32_t maxDimension, BgraImage& image) {
  std::string host;
  if (Win32Error error = VolumeTable::Current().Resolve(path, host)) return error;
  std::string bytes;
  if (Win32Error error = ReadHostFileUpTo(host, kMaxPngFileBytes, bytes)) return error;
  return DecodePng(bytes, maxDimension, image);
}

void Premultiply(BgraImage& image) {
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const std::uint32_t alpha = image.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) image.pixels[i + c] = Divide255(image.pixels[i + c] * alpha);
  }
}

void Unpremultiply(BgraImage& image) {
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const std::uint32_t alpha = image.pixels[i + 3];
    if (alpha == 0) continue;
    for (std::size_t c = 0; c < 3; ++c) {
      image.pixels[i + c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (image.pixels[i + c] * 255 + alpha / 2) / alpha));
    }
  }
}

BgraImage ScaleFant(const BgraImage& source, std::uint32_t width, std::uint32_t height) {
  BgraImage target;
  target.width = std::max<std::uint32_t>(width, 1);
  target.height = std::max<std::uint32_t>(height, 1);
  target.pixels.assign(std::size_t{target.width} * target.height * 4, 0);
  if (source.width == 0 || source.height == 0) return target;
  const double xScale = static_cast<double>(source.width) / target.width;
  const double yScale = static_cast<double>(source.height) / target.height;
  for (std::uint32_t ty = 0; ty < target.height; ++ty) {
    const double y0 = ty * yScale;
    const double y1 = y0 + yScale;
    for (std::uint32_t tx = 0; tx < target.width; ++tx) {
      const double x0 = tx * xScale;
      const double x1 = x0 + xScale;
      double sums[4] = {0, 0, 0, 0};
      double area = 0;
      for (auto sy = static_cast<std::uint32_t>(y0); sy < source.height && sy < y1; ++sy) {
        const double dy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        for (auto sx = static_cast<std::uint32_t>(x0); sx < source.width && sx < x1; ++sx) {
          const double weight = (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0)) * dy;
          const std::uint8_t* pixel = &source.pixels[(std::size_t{sy} * source.width + sx) * 4];
          for (int c = 0; c < 4; ++c) sums[c] += pixel[c] * weight;
          area += weight;
        }
      }
      std::uint8_t* out = &target.pixels[(std::size_t{ty} * target.width + tx) * 4];
      for (int c = 0; c < 4; ++c) out[c] = area > 0 ? static_cast<std::uint8_t>(std::lround(sums[c] / area)) : 0;
    }
  }
  return target;
}

}  // namespace quill::platform
