#include "platform/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace quill::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Returns false at the first lone surrogate in Fail mode.
bool ConvertToUtf8(std::u16string_view text, InvalidInput mode, std::string& out) {
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      if (mode == InvalidInput::Fail) return false;
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return true;
}

// Decodes one sequence at text[i]; on an invalid one consumes its maximal
// valid prefix (at least one byte) and returns no code point.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i++);
  if (lead < 0x80) return lead;
  int length;
  char32_t cp;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  for (int k = 1; k < length; ++k) {
    if (i >= text.size()) return std::nullopt;
    std::uint8_t b = byte(i);
    if (b < low || b > high) return std::nullopt;
    low = 0x80, high = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

bool ConvertToUtf16(std::string_view text, InvalidInput mode, std::u16string& out) {
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    std::optional<char32_t> cp = DecodeUtf8(text, i);
    if (!cp) {
      if (mode == InvalidInput::Fail) return false;
      cp = kReplacement;
    }
    AppendUtf16(out, *cp);
  }
  return true;
}

locale_t UnicodeLocale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// The simple case mapping of a unit outside ASCII through `map`
// (towupper_l or towlower_l).
char16_t MapCaseOutsideAscii(char16_t unit, wint_t (*map)(wint_t, locale_t)) {
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) return unit;
  locale_t locale = UnicodeLocale();
  if (locale == static_cast<locale_t>(0)) return unit;
  wint_t mapped = map(static_cast<wint_t>(unit), locale);
  // A mapping that leaves the basic plane or lands on a surrogate is not simple.
  if (mapped > 0xFFFF || (mapped >= 0xD800 && mapped <= 0xDFFF)) return unit;
  return static_cast<char16_t>(mapped);
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  ConvertToUtf8(text, InvalidInput::Replace, out);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  ConvertToUtf16(text, InvalidInput::Replace, out);
  return out;
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text) {
  std::string out;
  if (!ConvertToUtf8(text, InvalidInput::Fail, out)) return std::nullopt;
  return out;
}

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text) {
  std::u16string out;
  if (!ConvertToUtf16(text, InvalidInput::Fail, out)) return std::nullopt;
  return out;
}

char16_t ToUpperUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
  return MapCaseOutsideAscii(unit, towupper_l);
}

std::u16string ToUpper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out) unit = ToUpperUnit(unit);
  return out;
}

char16_t ToLowerUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + 0x20) : unit;
  return MapCaseOutsideAscii(unit, towlower_l);
}

std::u16string ToLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out) unit = ToLowerUnit(unit);
  return out;
}

int CompareOrdinalIgnoreCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t ua = ToUpperUnit(a[i]);
    char16_t ub = ToUpperUnit(b[i]);
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsOrdinalIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareOrdinalIgnoreCase(a, b) == 0;
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out)
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 0x20);
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return out;
}

}  // namespace quill::platform
