#include "appinfo/icon_data_urls.h"

#include <fmt/format.h>

#include "appinfo/app_names.h"

namespace quill {
namespace {

struct Picture {
  std::string_view token;
  std::string_view stroke;
  std::string_view glyph;  // elements on a 24 x 24 grid
};

constexpr std::string_view kGear =
    R"(<circle cx="12" cy="12" r="3" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1" vector-effect="non-scaling-stroke"/>)"
    R"(<circle cx="12" cy="12" r="7" vector-effect="non-scaling-stroke"/>)";
constexpr std::string_view kLaptop =
    R"(<rect x="4" y="5" width="16" height="11" rx="1" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M2 19h20" vector-effect="non-scaling-stroke"/>)";
constexpr std::string_view kDeleted =
    R"(<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M14 2v6h6" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M9.5 12.5l5 5M14.5 12.5l-5 5" vector-effect="non-scaling-stroke"/>)";
constexpr std::string_view kWindow =
    R"(<rect x="3" y="4" width="18" height="16" rx="2" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M3 9h18" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M6 6.5h.01M9 6.5h.01" vector-effect="non-scaling-stroke"/>)";
constexpr std::string_view kBag =
    R"(<path d="M6 2L3 6v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2V6l-3-4z" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M3 6h18" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M16 10a4 4 0 0 1-8 0" vector-effect="non-scaling-stroke"/>)";
constexpr std::string_view kQuestion =
    R"(<circle cx="12" cy="12" r="10" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M9.1 9a3 3 0 0 1 5.8 1c0 2-3 3-3 3" vector-effect="non-scaling-stroke"/>)"
    R"(<path d="M12 17h.01" vector-effect="non-scaling-stroke"/>)";

constexpr Picture kPictures[] = {
    {"default:service", "#16a34a", kGear},  {"default:system", "#2563eb", kLaptop},
    {"default:deleted", "#ef4444", kDeleted}, {"default:win32", "#2563eb", kWindow},
    {"default:store", "#16a34a", kBag},
};
constexpr Picture kUnknown{"default:unknown", "#64748b", kQuestion};

std::string SvgDocument(const Picture& picture) {
  return fmt::format(
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" fill="none">)svg"
      R"svg(<rect width="32" height="32" rx="6" fill="#64748b" fill-opacity=".16"/>)svg"
      R"svg(<g transform="translate(4 4)" stroke="{}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
      R"svg({}</g></svg>)svg",
      picture.stroke, picture.glyph);
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 2 < bytes.size(); at += 3) {
    const std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16 |
                                static_cast<unsigned char>(bytes[at + 1]) << 8 | static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {
    std::uint32_t group = static_cast<unsigned char>(bytes[at]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string PngDataUrl(std::string_view png) { return "data:image/png;base64," + Base64Encode(png); }

std::string DefaultIconDataUrl(std::string_view token) {
  const Picture* picture = &kUnknown;
  for (const Picture& candidate : kPictures) {
    if (candidate.token == token) picture = &candidate;
  }
  return "data:image/svg+xml;base64," + Base64Encode(SvgDocument(*picture));
}

std::string DefaultIconDataUrlForRecord(const AppMetadataRecord& record) {
  return DefaultIconDataUrl(DefaultIconTokenFor(record));
}

}  // namespace quill
