#include "appinfo/icon_rendering.h"

#include <algorithm>

#include "appinfo/logo_assets.h"
#include "appinfo/pixel_math.h"
#include "platform/pe_resources.h"
#include "platform/png_image.h"

namespace quill {
namespace {

constexpr std::uint32_t kMaxUsableDimension = 512;
constexpr std::uint8_t kVisibleAlpha = 8;

double Clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

}  // namespace

bool RenderIconToBgra(const platform::Icon& icon, std::uint32_t size, IconPixels& pixels) {
  if (size == 0 || icon.image.width == 0) return false;
  platform::BgraImage drawn = platform::DrawIcon(icon, size);
  bool anyAlpha = false;
  bool anyColour = false;
  for (std::size_t i = 0; i + 3 < drawn.pixels.size(); i += 4) {
    anyAlpha |= drawn.pixels[i + 3] != 0;
    anyColour |= (drawn.pixels[i] | drawn.pixels[i + 1] | drawn.pixels[i + 2]) != 0;
  }
  if (!anyAlpha) {
    if (!anyColour) return false;
    // An old icon without alpha: opaque wherever it has colour.
    for (std::size_t i = 0; i + 3 < drawn.pixels.size(); i += 4) {
      if ((drawn.pixels[i] | drawn.pixels[i + 1] | drawn.pixels[i + 2]) != 0) drawn.pixels[i + 3] = 255;
    }
  }
  pixels = std::move(drawn.pixels);
  return true;
}

IconPixels DrawIconPlate(std::uint32_t size) {
  IconPixels pixels(std::size_t{size} * size * 4, 0);
  const double c = size - 6.75;
  for (std::uint32_t j = 0; j < size; ++j) {
    for (std::uint32_t i = 0; i < size; ++i) {
      const double y = j + 0.5;
      const double x = i + 0.5;
      const double dy = std::max(y - c, 6.75 - y);
      const double dx = std::max(x - c, 6.75 - x);
      const double ox = std::max(dx, 0.0);
      const double oy = std::max(dy, 0.0);
      const double m = SquareRoot(ox * ox + oy * oy) + std::min(std::max(dx, dy), 0.0) - 6;
      if (m > 0.75) continue;
      const double coverage = Clamp01(0.75 - m);
      long alpha = RoundNonNegative(38 * coverage);
      if (m > -1) alpha = std::max(alpha, RoundNonNegative(66 * coverage * Clamp01(m + 1)));
      std::uint8_t* pixel = &pixels[(std::size_t{j} * size + i) * 4];
      pixel[0] = static_cast<std::uint8_t>((139 * alpha + 127) / 255);
      pixel[1] = static_cast<std::uint8_t>((116 * alpha + 127) / 255);
      pixel[2] = static_cast<std::uint8_t>((100 * alpha + 127) / 255);
      pixel[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return pixels;
}

bool ComposeSmallIconOnPlate(const platform::Icon& icon, std::uint32_t size, std::u16string_view pngPath) {
  IconPixels small;
  if (size < 16 || !RenderIconToBgra(icon, 16, small)) return false;
  IconPixels plate = DrawIconPlate(size);
  const std::uint32_t offset = (size - 16) / 2;
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const std::uint8_t* source = &small[(std::size_t{y} * 16 + x) * 4];
      const std::uint32_t a = source[3];
      if (a == 0) continue;
      std::uint8_t* target = &plate[(std::size_t{y + offset} * size + x + offset) * 4];
      for (int channel = 0; channel < 3; ++channel) {
        target[channel] = static_cast<std::uint8_t>((source[channel] * 255 + target[channel] * (255 - a) + 127) / 255);
      }
      target[3] = static_cast<std::uint8_t>((target[3] * (255 - a) + 127) / 255 + a);
    }
  }
  return SaveBgraAsPng(plate, size, size, pngPath);
}

bool SaveBgraAsPng(const IconPixels& pixels, std::uint32_t width, std::uint32_t height, std::u16string_view pngPath) {
  if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height * 4) return false;
  return platform::WritePngFile(pngPath, platform::BgraImage{width, height, pixels}) == platform::ERROR_SUCCESS;
}

bool IsUsablePng(std::u16string_view pngPath) {
  platform::BgraImage image;
  if (platform::DecodePngFile(pngPath, kMaxUsableDimension, image) != platform::ERROR_SUCCESS) return false;
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] > kVisibleAlpha) return true;
  }
  return false;
}

std::uint32_t LargestGroupIconSize(std::u16string_view modulePath) {
  platform::PeResourceModule module;
  if (platform::PeResourceModule::Load(modulePath, module) != platform::ERROR_SUCCESS) return 0;
  const platform::ResourceName type{platform::kResourceTypeGroupIcon, {}};
  std::uint32_t largest = 0;
  for (const platform::ResourceName& name : module.NamesOfType(type)) {
    const std::optional<std::string_view> group = module.Find(type, name);
    if (!group || group->size() <= 5) continue;
    for (const platform::IconDirectoryEntry& entry : platform::ParseIconDirectory(*group, true)) {
      largest = std::max({largest, entry.width, entry.height});
    }
  }
  return largest;
}

bool ExtractFileIconToPng(std::u16string_view sourcePath, std::uint32_t size, std::u16string_view pngPath) {
  const std::uint32_t largest = LargestGroupIconSize(sourcePath);
  platform::Icon icon;
  if (size == 32 && largest >= 1 && largest <= 16 &&
      platform::ExtractFileIcon(sourcePath, 0, 16, icon) == platform::ERROR_SUCCESS &&
      ComposeSmallIconOnPlate(icon, 32, pngPath)) {
    return true;
  }
  if (platform::ExtractFileIcon(sourcePath, 0, size, icon) != platform::ERROR_SUCCESS) return false;
  IconPixels pixels;
  return RenderIconToBgra(icon, size, pixels) && SaveBgraAsPng(pixels, size, size, pngPath);
}

bool RenderIconSource(std::u16string_view sourcePath, std::uint32_t size, std::u16string_view pngPath) {
  IconPixels pixels;
  if (LoadLogoScaled(sourcePath, size, pixels)) return SaveBgraAsPng(pixels, size, size, pngPath);
  return ExtractFileIconToPng(sourcePath, size, pngPath);
}

}  // namespace quill
