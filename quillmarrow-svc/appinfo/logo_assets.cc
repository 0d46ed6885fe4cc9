#include "appinfo/logo_assets.h"

#include <algorithm>

#include "appinfo/pixel_math.h"
#include "common/text_conversion.h"
#include "platform/files.h"
#include "platform/png_image.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

constexpr std::size_t kMaxFolderEntries = 4096;
constexpr std::uint32_t kMaxLogoDimension = 1024;
constexpr std::string_view kAltform = "_altform-unplated";

bool DigitsFollowedByAltform(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  const std::string_view rest = text.substr(digits);
  return rest.empty() || rest == kAltform;
}

std::string Stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

bool ParseScaleQualifier(std::string_view text) {
  for (std::string_view prefix : {std::string_view(".targetsize-"), std::string_view(".scale-")}) {
    if (text.starts_with(prefix)) return DigitsFollowedByAltform(text.substr(prefix.size()));
  }
  return false;
}

std::uint32_t PngLargerDimension(std::u16string_view path) {
  std::string header;
  if (platform::ReadFileHead(path, 24, header) != platform::ERROR_SUCCESS || header.size() < 24) return 0;
  if (header.compare(0, 16, std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)) != 0) return 0;
  const std::uint32_t width = BigEndian32(header, 16);
  const std::uint32_t height = BigEndian32(header, 20);
  if (width == 0 || height == 0 || width > kMaxLogoDimension || height > kMaxLogoDimension) return 0;
  return std::max(width, height);
}

void ConsiderLogoCandidate(LogoCandidateState& state, std::u16string_view path, bool altform, bool targetSized) {
  const std::uint32_t c = PngLargerDimension(path);
  if (c == 0) return;
  bool wins = !state.path.has_value();
  if (!wins) {
    const std::uint32_t e = state.size;
    const std::uint32_t t = state.target;
    if ((c >= t) != (e >= t)) {
      wins = c >= t;
    } else if (c < t && c != e) {
      wins = c > e;
    } else if (targetSized != state.targetSized) {
      wins = targetSized;
    } else if (c != e) {
      wins = c < e;
    } else {
      wins = altform && !state.altform;
    }
  }
  if (!wins) return;
  state.path = std::u16string(path);
  state.size = c;
  state.targetSized = targetSized;
  state.altform = altform;
}

std::optional<std::u16string> ResolveLogoAsset(std::u16string_view path, std::uint32_t targetSize) {
  const std::string fileName = WideToUtf8(platform::WindowsFileName(path));
  const std::size_t extensionAt = fileName.rfind('.');
  if (extensionAt == std::string::npos || platform::AsciiLower(fileName.substr(extensionAt)) != ".png") {
    return std::nullopt;
  }
  const std::string ownStem = Stem(fileName);
  std::string base = platform::AsciiLower(ownStem);
  if (const std::size_t dot = base.find('.'); dot != std::string::npos && ParseScaleQualifier(base.substr(dot))) {
    base.resize(dot);
  }
  LogoCandidateState state;
  state.target = targetSize;
  const bool ownTargetSized = ownStem.size() >= 12 && ownStem.find(".targetsize-") != std::string::npos;
  const bool ownAltform = ownStem.size() > 16 && ownStem.ends_with(kAltform);
  ConsiderLogoCandidate(state, path, ownAltform, ownTargetSized);

  const std::u16string folder = platform::WindowsParentPath(path);
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(folder, entries) != platform::ERROR_SUCCESS) return state.path;
  if (entries.size() > kMaxFolderEntries) entries.resize(kMaxFolderEntries);
  for (const platform::FolderEntry& entry : entries) {
    const std::string name = platform::AsciiLower(WideToUtf8(entry.name));
    if (!name.starts_with(base + ".") || !name.ends_with(".png") || name.size() < base.size() + 4) continue;
    const std::string middle = name.substr(base.size(), name.size() - base.size() - 4);
    if (!middle.empty() && !ParseScaleQualifier(middle)) continue;
    const std::u16string candidate = platform::JoinWindowsPath(folder, entry.name);
    if (platform::QueryFileStatus(candidate).type != platform::FileType::Regular) continue;
    const bool targetSized = middle.size() > 11 && middle.starts_with(".targetsize-");
    const bool altform = middle.size() > 16 && name.ends_with(std::string(kAltform) + ".png");
    ConsiderLogoCandidate(state, candidate, altform, targetSized);
  }
  return state.path;
}

bool LoadLogoScaled(std::u16string_view path, std::uint32_t size, std::vector<std::uint8_t>& pixels) {
  if (size < 16 || size > 256) return false;
  const std::optional<std::u16string> asset = ResolveLogoAsset(path, size);
  if (!asset) return false;
  platform::BgraImage image;
  if (platform::DecodePngFile(*asset, kMaxLogoDimension, image) != platform::ERROR_SUCCESS) return false;
  platform::Premultiply(image);
  const double scale = static_cast<double>(size) / std::max(image.width, image.height);
  const auto width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(RoundNonNegative(image.width * scale)));
  const auto height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(RoundNonNegative(image.height * scale)));
  if (width != image.width || height != image.height) image = platform::ScaleFant(image, width, height);
  pixels.assign(std::size_t{size} * size * 4, 0);
  const std::uint32_t top = (size - height) / 2;
  const std::uint32_t left = (size - width) / 2;
  for (std::uint32_t row = 0; row < height; ++row) {
    std::copy_n(&image.pixels[std::size_t{row} * width * 4], std::size_t{width} * 4,
                &pixels[(std::size_t{top + row} * size + left) * 4]);
  }
  return true;
}

}  // namespace quill
