#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypt_hash.h"
#include "platform/crypt_string.h"

namespace quill::platform {
namespace {

TEST(CryptBinaryToStringTest, Base64WithAndWithoutLineBreaks) {
  std::string text;
  const std::vector<std::uint8_t> bytes(60, 0xfb);
  ASSERT_TRUE(CryptBinaryToStringA(bytes, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, &text));
  EXPECT_EQ(text.size(), 80u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_TRUE(CryptBinaryToStringA(bytes, CRYPT_STRING_BASE64, &text));
  EXPECT_EQ(text.substr(64, 2), "\r\n");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  ASSERT_TRUE(CryptBinaryToStringA(std::vector<std::uint8_t>{'a'}, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, &text));
  EXPECT_EQ(text, "YQ==");
  EXPECT_FALSE(CryptBinaryToStringA(bytes, 0x4, &text));
}

TEST(Sha256DigestTest, KnownDigestOfTheEmptyInput) {
  std::array<std::uint8_t, 32> digest{};
  ASSERT_TRUE(Sha256Digest({}, &digest));
  EXPECT_EQ(digest[0], 0xe3);
  EXPECT_EQ(digest[31], 0x55);
}

}  // namespace
}  // namespace quill::platform
