// The UTF-8 check and the replacement of ill-formed sequences.
#include "ui/utf8_text.h"

#include <gtest/gtest.h>

namespace quill::ui {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
  std::string replaced;
};

std::string R(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kFffd;
  return text;
}

const Utf8Case kCases[] = {
    {"empty", "", true, ""},
    {"ASCII", "abc", true, "abc"},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"U+FFFD itself", kFffd, true, kFffd},
    {"NUL is valid", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"lone continuation", "a\x80z", false, "a" + R(1) + "z"},
    {"byte FF", "\xFF", false, R(1)},
    {"overlong slash C0 AF", "\xC0\xAF", false, R(2)},
    {"overlong E0 80 AF", "\xE0\x80\xAF", false, R(3)},
    {"overlong F0 80 80 AF", "\xF0\x80\x80\xAF", false, R(4)},
    {"surrogate ED A0 80", "\xED\xA0\x80", false, R(3)},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, R(4)},
    {"F5 lead", "\xF5\x80\x80\x80", false, R(4)},
    {"truncated three-byte at the end", "a\xE2\x82", false, "a" + R(1)},
    {"truncated four-byte before ASCII", "\xF0\x9F\x98z", false, R(1) + "z"},
    {"truncated two-byte before a valid one", "\xC3\xC3\xA9", false, R(1) + "\xC3\xA9"},
};

TEST(Utf8Text, CasesTable) {
  for (const Utf8Case& test : kCases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(IsValidUtf8(test.text), test.valid);
    EXPECT_EQ(ReplaceInvalidUtf8(test.text), test.replaced);
    EXPECT_TRUE(IsValidUtf8(ReplaceInvalidUtf8(test.text)));
  }
}

}  // namespace
}  // namespace quill::ui
