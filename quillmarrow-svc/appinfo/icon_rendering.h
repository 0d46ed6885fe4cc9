// Rendering application icons into PNG files: a package logo image, else
// the file's own icon resources (a 16-pixel-only icon centred on a plate at
// 32 pixels). Every step reports failure as false. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/icon_image.h"

namespace quill {

// Pixels are size x size x 4, top-down, premultiplied blue, green, red,
// alpha.
using IconPixels = std::vector<std::uint8_t>;

// DrawIconEx onto a zeroed buffer; an icon drawn without any alpha gets
// alpha 255 wherever its colour is not black. False for an all-zero result.
bool RenderIconToBgra(const platform::Icon& icon, std::uint32_t size, IconPixels& pixels);
// The rounded slate square behind small icons.
IconPixels DrawIconPlate(std::uint32_t size);
bool ComposeSmallIconOnPlate(const platform::Icon& icon, std::uint32_t size, std::u16string_view pngPath);
bool SaveBgraAsPng(const IconPixels& pixels, std::uint32_t width, std::uint32_t height, std::u16string_view pngPath);
// Decodes, at most 512 x 512, and has a pixel with alpha above 8.
bool IsUsablePng(std::u16string_view pngPath);
// The largest width or height of the module's group icons; 0 without any.
std::uint32_t LargestGroupIconSize(std::u16string_view modulePath);
bool ExtractFileIconToPng(std::u16string_view sourcePath, std::uint32_t size, std::u16string_view pngPath);

// The chain for one file: the logo image scaled, then the icon resources.
bool RenderIconSource(std::u16string_view sourcePath, std::uint32_t size, std::u16string_view pngPath);

}  // namespace quill
