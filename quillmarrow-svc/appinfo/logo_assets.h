// Package logo images: the scaled variant of a manifest's logo that suits a
// target size (".scale-N", ".targetsize-N", "_altform-unplated" names), and
// its pixels fitted into a square for the icon cache. Stateless; any
// thread; failures give nothing, 0 or false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The qualifier text ".targetsize-N" or ".scale-N", optionally followed by
// "_altform-unplated" (case-sensitive).
bool ParseScaleQualifier(std::string_view text);

// The larger side of a PNG file from its header, 0 for a file that is no PNG
// or claims 0 or more than 1024 pixels.
std::uint32_t PngLargerDimension(std::u16string_view path);

struct LogoCandidateState {
  std::optional<std::u16string> path;
  std::uint32_t size = 0;
  bool targetSized = false;
  bool altform = false;
  std::uint32_t target = 0;
};

void ConsiderLogoCandidate(LogoCandidateState& state, std::u16string_view path, bool altform, bool targetSized);

// The existing PNG variant of the logo (at most 4096 folder entries read)
// best for the target size.
std::optional<std::u16string> ResolveLogoAsset(std::u16string_view path, std::uint32_t targetSize);

// The best variant for `size` (16 to 256) decoded and centred in a
// size x size premultiplied BGRA buffer.
bool LoadLogoScaled(std::u16string_view path, std::uint32_t size, std::vector<std::uint8_t>& pixels);

}  // namespace quill
