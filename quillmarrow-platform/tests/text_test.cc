#include "platform/text.h"
#include "platform/python_oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quill::platform {
namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out.empty() ? "-" : out;
}

// An oracle argument's hex payload ("" for no bytes).
std::string Payload(const std::string& bytes) { return bytes.empty() ? "" : Hex(bytes); }

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}
std::vector<std::string> AskOracle(const std::vector<std::string>& args) {
  return AskPythonOracle("quillmarrow-platform/tests/text_oracle.py", args);
}

// Unit sequences that hit every UTF-16 edge: the encoding boundaries,
// pairs, lone and reversed surrogates; then random mixes of them.
std::vector<std::u16string> Utf16Cases() {
  std::vector<std::u16string> cases = {
      u"",
      u"plain ASCII",
      u"\u007f\u0080\u07ff\u0800\uffff",
      u"\U00010000\U0010FFFF\U0001F600",
      std::u16string{0xD800},
      std::u16string{0xDC00},
      std::u16string{u'a', 0xDBFF, u'b'},
      std::u16string{0xDC00, 0xD800},  // reversed pair: two lone surrogates
      std::u16string{0xD800, 0xD800, 0xDC00},
      std::u16string{u'x', 0xDFFF},
  };
  const char16_t pool[] = {u'a', u'\\', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x4E2D,
                           0xFFFD, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00};
  std::mt19937 random(16);
  for (int i = 0; i < 150; ++i) {
    std::u16string text(random() % 10, u' ');
    for (char16_t& unit : text) unit = pool[random() % std::size(pool)];
    cases.push_back(text);
  }
  return cases;
}

// Byte sequences over the UTF-8 edges: overlong forms, encoded surrogates,
// code points past U+10FFFF, stray and missing continuation bytes.
std::vector<std::string> Utf8Cases() {
  std::vector<std::string> cases = {
      "", "plain ASCII", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
      "\xc0\xaf",          // overlong '/'
      "\xe0\x80\xaf",      // overlong, three bytes
      "\xed\xa0\x80",      // an encoded surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf0\x9f\x98",      // cut short
      "\x80", "a\xffz",
  };
  const char* pool[] = {"a", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\x80", "\xbf", "\xc0",
                        "\xc2", "\xe0", "\xe0\xa0", "\xed", "\xed\xa0", "\xf0", "\xf4\x90", "\xf5", "\xff"};
  std::mt19937 random(8);
  for (int i = 0; i < 150; ++i) {
    std::string text;
    for (int n = random() % 8; n > 0; --n) text += pool[random() % std::size(pool)];
    cases.push_back(text);
  }
  return cases;
}

TEST(TextConversion, Utf16ToUtf8AgreesWithPythonCodecs) {
  const std::vector<std::u16string> cases = Utf16Cases();
  std::vector<std::string> args;
  for (const std::u16string& text : cases) args.push_back("u16:" + Payload(Utf16LeBytes(text)));
  const std::vector<std::string> oracle = AskOracle(args);
  ASSERT_EQ(oracle.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::optional<std::string> strict = Utf16ToUtf8Strict(cases[i]);
    EXPECT_EQ(Hex(Utf16ToUtf8(cases[i])) + " " + (strict ? Hex(*strict) : "invalid"), oracle[i])
        << "UTF-16LE " << args[i];
  }
}

TEST(TextConversion, Utf8ToUtf16AgreesWithPythonCodecs) {
  const std::vector<std::string> cases = Utf8Cases();
  std::vector<std::string> args;
  for (const std::string& text : cases) args.push_back("u8:" + Payload(text));
  const std::vector<std::string> oracle = AskOracle(args);
  ASSERT_EQ(oracle.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::optional<std::u16string> strict = Utf8ToUtf16Strict(cases[i]);
    EXPECT_EQ(Hex(Utf16LeBytes(Utf8ToUtf16(cases[i]))) + " " +
                  (strict ? Hex(Utf16LeBytes(*strict)) : "invalid"),
              oracle[i])
        << args[i];
  }
}

// The platform's behaviour for a lone surrogate: the default conversion
// replaces it with U+FFFD, the strict one fails.
TEST(TextConversion, LoneSurrogateIsReplacedOrFails) {
  const std::u16string lone{u'a', 0xD83D, u'b'};
  EXPECT_EQ(Utf16ToUtf8(lone), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(Utf16ToUtf8Strict(lone), std::nullopt);
  EXPECT_EQ(Utf8ToUtf16("a\xed\xa0\xbd" "b"), u"a\uFFFD\uFFFD\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16Strict("a\xed\xa0\xbd" "b"), std::nullopt);
  EXPECT_EQ(Utf16ToUtf8Strict(u""), std::string());
  EXPECT_EQ(Utf8ToUtf16Strict(""), std::u16string());
}

// Each length's first and last code point, and a surrogate, which the
// encoder writes as three bytes.
TEST(TextConversion, AppendUtf8EncodesEveryLengthAndSurrogates) {
  const std::pair<char32_t, std::string> cases[] = {
      {0x00, std::string(1, '\0')},     {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},             {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},        {0xD800, "\xED\xA0\x80"},
      {0xDFFF, "\xED\xBF\xBF"},       {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [codePoint, bytes] : cases) {
    std::string out = "x";
    AppendUtf8(out, codePoint);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<std::uint32_t>(codePoint);
  }
  EXPECT_TRUE(IsHighSurrogate(0xD800) && IsHighSurrogate(0xDBFF) && !IsHighSurrogate(0xDC00));
  EXPECT_TRUE(IsLowSurrogate(0xDC00) && IsLowSurrogate(0xDFFF) && !IsLowSurrogate(0xE000));
}

TEST(TextCase, SimpleUpperCaseMapping) {
  struct Case {
    char16_t unit, upper;
  } cases[] = {
      {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},     {u'1', u'1'},
      {u'\u00e9', u'\u00c9'},  // é
      {u'\u00ff', u'\u0178'},  // ÿ leaves Latin-1
      {u'\u0131', u'I'},       // dotless i
      {u'\u03c2', u'\u03a3'},  // final sigma
      {u'\u0436', u'\u0416'},  // Cyrillic zhe
      {u'\u00df', u'\u00df'},  // ß has no one-unit upper case
      {0xD801, 0xD801},        // surrogates map to themselves
      {0xDC28, 0xDC28},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUpperUnit(c.unit), c.upper) << std::hex << static_cast<int>(c.unit);
  EXPECT_EQ(ToUpper(u"Stra\u00dfe \u00e9t\u00e9"), u"STRA\u00dfE \u00c9T\u00c9");
}

TEST(TextCase, OrdinalIgnoreCaseComparesUpperCaseUnits) {
  struct Case {
    std::u16string_view a, b;
    int sign;
  } cases[] = {
      {u"quillsvc", u"QUILLSVC", 0},
      {u"C:\\Windows\\\u00e9", u"c:\\WINDOWS\\\u00c9", 0},
      {u"a", u"B", -1},
      {u"_", u"a", 1},  // '_' (0x5F) sorts after 'A' (0x41)
      {u"ab", std::u16string_view(u"AB\0", 3), -1},  // a prefix sorts first
      {u"abc", u"ABD", -1},
      {u"", u"", 0},
      {u"\u03c2", u"\u03a3", 0},
  };
  for (const Case& c : cases) {
    const int result = CompareOrdinalIgnoreCase(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    EXPECT_EQ(EqualsOrdinalIgnoreCase(c.a, c.b), c.sign == 0);
  }
  EXPECT_EQ(AsciiLower(u"\u00c9A-Z"), u"\u00c9a-z");
  EXPECT_EQ(AsciiLower(std::string("MiXeD")), "mixed");
}

}  // namespace
}  // namespace quill::platform
