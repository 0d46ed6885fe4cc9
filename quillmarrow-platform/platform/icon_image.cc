#include "platform/icon_image.h"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/bounded_read.h"
#include "platform/little_endian.h"
#include "platform/pe_resources.h"
#include "platform/volumes.h"

namespace quill::platform {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::int32_t I32(std::string_view bytes, std::size_t at) { return static_cast<std::int32_t>(ReadLe32(bytes, at)); }

// The classic form: a BITMAPINFOHEADER, the palette, the colour rows and the
// mask rows, both bottom-up.
bool DecodeDib(std::string_view bytes, Icon& icon) {
  if (bytes.size() < 40) return false;
  const std::uint32_t headerSize = ReadLe32(bytes, 0);
  const std::int32_t width = I32(bytes, 4);
  const std::int32_t doubledHeight = I32(bytes, 8);
  const std::uint32_t bitCount = ReadLe16(bytes, 14);
  const std::uint32_t compression = ReadLe32(bytes, 16);
  const std::uint32_t colorsUsed = ReadLe32(bytes, 32);
  if (headerSize < 40 || headerSize > bytes.size() || width <= 0 || doubledHeight <= 0 || compression != 0) return false;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(doubledHeight) / 2;
  if (w > kMaxIconDimension || h == 0 || h > kMaxIconDimension) return false;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return false;
  std::size_t paletteCount = 0;
  if (bitCount <= 8) paletteCount = colorsUsed != 0 && colorsUsed < (1u << bitCount) ? colorsUsed : (1u << bitCount);
  const std::size_t paletteAt = headerSize;
  const std::size_t colourAt = paletteAt + paletteCount * 4;
  const std::size_t colourStride = ((std::size_t{w} * bitCount + 31) / 32) * 4;
  const std::size_t maskAt = colourAt + colourStride * h;
  const std::size_t maskStride = ((std::size_t{w} + 31) / 32) * 4;
  const bool hasMask = maskAt + maskStride * h <= bytes.size();
  if (maskAt > bytes.size()) return false;

  Icon decoded;
  decoded.image.width = w;
  decoded.image.height = h;
  decoded.image.pixels.assign(std::size_t{w} * h * 4, 0);
  bool anyAlpha = false;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::size_t source = colourAt + std::size_t{h - 1 - row} * colourStride;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* out = &decoded.image.pixels[(std::size_t{row} * w + x) * 4];
      if (bitCount >= 24) {
        const std::size_t at = source + std::size_t{x} * (bitCount / 8);
        out[0] = static_cast<std::uint8_t>(bytes[at]);
        out[1] = static_cast<std::uint8_t>(bytes[at + 1]);
        out[2] = static_cast<std::uint8_t>(bytes[at + 2]);
        out[3] = bitCount == 32 ? static_cast<std::uint8_t>(bytes[at + 3]) : 0;
        anyAlpha |= out[3] != 0;
        continue;
      }
      const std::size_t bit = std::size_t{x} * bitCount;
      const auto byte = static_cast<unsigned char>(bytes[source + bit / 8]);
      const std::uint32_t index = (byte >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
      if (index >= paletteCount) continue;
      const std::size_t entry = paletteAt + std::size_t{index} * 4;
      out[0] = static_cast<std::uint8_t>(bytes[entry]);
      out[1] = static_cast<std::uint8_t>(bytes[entry + 1]);
      out[2] = static_cast<std::uint8_t>(bytes[entry + 2]);
    }
  }
  decoded.hasAlpha = anyAlpha;
  if (!anyAlpha) {
    for (std::uint32_t row = 0; row < h; ++row) {
      const std::size_t source = maskAt + std::size_t{h - 1 - row} * maskStride;
      for (std::uint32_t x = 0; x < w; ++x) {
        const bool transparent =
            hasMask && ((static_cast<unsigned char>(bytes[source + x / 8]) >> (7 - x % 8)) & 1) != 0;
        decoded.image.pixels[(std::size_t{row} * w + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  icon = std::move(decoded);
  return true;
}

// The entry that suits the size best.
std::optional<IconDirectoryEntry> ChooseEntry(const std::vector<IconDirectoryEntry>& entries, std::uint32_t size) {
  std::optional<IconDirectoryEntry> best;
  auto side = [](const IconDirectoryEntry& entry) { return std::max(entry.width, entry.height); };
  for (const IconDirectoryEntry& entry : entries) {
    if (!best) {
      best = entry;
      continue;
    }
    const bool fits = side(entry) >= size;
    const bool bestFits = side(*best) >= size;
    if (fits != bestFits) {
      if (fits) best = entry;
    } else if (side(entry) != side(*best)) {
      if (fits == (side(entry) < side(*best))) best = entry;
    } else if (entry.bitCount > best->bitCount) {
      best = entry;
    }
  }
  return best;
}

Win32Error ExtractFromModule(const PeResourceModule& module, std::uint32_t index, std::uint32_t size, Icon& icon) {
  const std::vector<ResourceName> groups = module.NamesOfType(ResourceName{kResourceTypeGroupIcon, {}});
  if (index >= groups.size()) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  const std::optional<std::string_view> group = module.Find(ResourceName{kResourceTypeGroupIcon, {}}, groups[index]);
  std::vector<IconDirectoryEntry> entries = ParseIconDirectory(group.value_or(std::string_view()), true);
  while (!entries.empty()) {
    const IconDirectoryEntry chosen = *ChooseEntry(entries, size);
    const std::optional<std::string_view> image =
        module.Find(ResourceName{kResourceTypeIcon, {}}, ResourceName{chosen.location, {}});
    if (image && DecodeIconImage(*image, icon)) return ERROR_SUCCESS;
    std::erase_if(entries, [&](const IconDirectoryEntry& entry) { return entry.location == chosen.location; });
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

Win32Error ExtractFromIcoFile(std::string_view file, std::uint32_t size, Icon& icon) {
  std::vector<IconDirectoryEntry> entries = ParseIconDirectory(file, false);
  while (!entries.empty()) {
    const IconDirectoryEntry chosen = *ChooseEntry(entries, size);
    if (chosen.location <= file.size() && chosen.bytes <= file.size() - chosen.location &&
        DecodeIconImage(file.substr(chosen.location, chosen.bytes), icon)) {
      return ERROR_SUCCESS;
    }
    std::erase_if(entries, [&](const IconDirectoryEntry& entry) { return entry.location == chosen.location; });
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

}  // namespace

std::vector<IconDirectoryEntry> ParseIconDirectory(std::string_view bytes, bool groupResource) {
  std::vector<IconDirectoryEntry> entries;
  if (bytes.size() < 6 || ReadLe16(bytes, 0) != 0 || ReadLe16(bytes, 2) != 1) return entries;
  const std::size_t count = ReadLe16(bytes, 4);
  const std::size_t entrySize = groupResource ? 14 : 16;
  if (bytes.size() < 6 + count * entrySize) return entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * entrySize;
    IconDirectoryEntry entry;
    entry.width = static_cast<unsigned char>(bytes[at]) == 0 ? 256 : static_cast<unsigned char>(bytes[at]);
    entry.height = static_cast<unsigned char>(bytes[at + 1]) == 0 ? 256 : static_cast<unsigned char>(bytes[at + 1]);
    entry.bitCount = static_cast<std::uint16_t>(ReadLe16(bytes, at + 6));
    entry.bytes = ReadLe32(bytes, at + 8);
    entry.location = groupResource ? ReadLe16(bytes, at + 12) : ReadLe32(bytes, at + 12);
    entries.push_back(entry);
  }
  return entries;
}

bool DecodeIconImage(std::string_view bytes, Icon& icon) {
  if (bytes.starts_with(kPngSignature)) {
    Icon decoded;
    if (DecodePng(bytes, kMaxIconDimension, decoded.image) != ERROR_SUCCESS) return false;
    decoded.hasAlpha = true;
    icon = std::move(decoded);
    return true;
  }
  return DecodeDib(bytes, icon);
}

Win32Error ExtractFileIcon(std::u16string_view path, std::uint32_t index, std::uint32_t size, Icon& icon) {
  PeResourceModule module;
  const Win32Error loaded = PeResourceModule::Load(path, module);
  if (loaded == ERROR_SUCCESS) return ExtractFromModule(module, index, size, icon);
  if (loaded != ERROR_BAD_EXE_FORMAT) return loaded;
  // Not an image: perhaps an .ico file.
  std::string host;
  if (Win32Error error = VolumeTable::Current().Resolve(path, host)) return error;
  std::string file;
  if (ReadHostFileUpTo(host, kMaxIconFileBytes, file) != ERROR_SUCCESS || index != 0) {
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  return ExtractFromIcoFile(file, size, icon);
}

BgraImage DrawIcon(const Icon& icon, std::uint32_t size) {
  BgraImage source = icon.image;
  Premultiply(source);
  BgraImage drawn = ScaleFant(source, size, size);
  if (!icon.hasAlpha) {
    for (std::size_t i = 0; i + 3 < drawn.pixels.size(); i += 4) drawn.pixels[i + 3] = 0;
  }
  return drawn;
}

}  // namespace quill::platform
