// Icons of files: the shell's default icon extractor (SHDefExtractIconW,
// shell32 ordinal 6) and ExtractIconExW over a PE file's RT_GROUP_ICON and
// RT_ICON resources (platform/pe_resources.h) or an .ico file, and
// DrawIconEx of an icon onto a 32-bit top-down DIB.
//
// Icon images are PNG (decoded by platform/png_image.h) or the classic
// BITMAPINFOHEADER form: 1, 4, 8, 24 or 32 bits per pixel, BI_RGB, a colour
// image and its AND mask stored bottom-up. Every size, count and offset is
// outside input: an image above kMaxIconDimension on a side, an entry that
// points outside its file, or a header that claims more bytes than it has is
// skipped (no icon comes of it), an .ico file above kMaxIconFileBytes is not
// read. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/png_image.h"
#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t kMaxIconDimension = 1024;
inline constexpr std::size_t kMaxIconFileBytes = 4 * 1024 * 1024;

// An HICON: the decoded image in straight BGRA. An icon without an alpha
// channel (fewer than 32 bits, or 32 bits all of alpha 0) has hasAlpha false;
// its pixels then carry alpha 255 where the AND mask shows the colour and 0
// where it is transparent.
struct Icon {
  BgraImage image;
  bool hasAlpha = false;
};

// One image of an icon directory (GRPICONDIRENTRY / ICONDIRENTRY).
struct IconDirectoryEntry {
  std::uint32_t width = 0;   // a stored 0 is 256
  std::uint32_t height = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t bytes = 0;
  std::uint32_t location = 0;  // RT_ICON id (groups) or file offset (.ico)
};

// The entries of a group icon resource or an .ico header; empty for a
// header that is not type 1 or is shorter than its count says.
std::vector<IconDirectoryEntry> ParseIconDirectory(std::string_view bytes, bool groupResource);

// One icon image's bytes decoded; false for a damaged or oversized one.
bool DecodeIconImage(std::string_view bytes, Icon& icon);

// SHDefExtractIconW(path, index, 0, ...) for one size: the image of the
// index-th icon group (the .ico file itself for index 0) that suits `size`
// best (the smallest at least that large, deepest colour first; else the
// largest). ERROR_SUCCESS with the icon; ERROR_RESOURCE_TYPE_NOT_FOUND when
// the file has no such icon (S_FALSE); the load error otherwise.
Win32Error ExtractFileIcon(std::u16string_view path, std::uint32_t index, std::uint32_t size, Icon& icon);

// DrawIconEx(DI_NORMAL) of the icon stretched to size x size onto a zeroed
// 32-bit DIB section: premultiplied BGRA. As GDI does, an icon without an
// alpha channel leaves alpha 0 everywhere: its colour shows where the mask
// lets it, the rest stays zero.
BgraImage DrawIcon(const Icon& icon, std::uint32_t size);

}  // namespace quill::platform
