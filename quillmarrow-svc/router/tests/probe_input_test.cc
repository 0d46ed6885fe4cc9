#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router/key_fingerprint.h"
#include "router/ssh_host_key_blob.h"

namespace quill {
namespace {

std::vector<std::uint8_t> Blob(std::uint32_t length, const std::string& name, std::size_t tail = 32) {
  std::vector<std::uint8_t> blob = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  blob.insert(blob.end(), name.begin(), name.end());
  blob.resize(blob.size() + tail, 0x41);
  return blob;
}

TEST(SshHostKeyNameTest, AcceptsOnlyWellFormedNames) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::optional<std::string> expected;
  } cases[] = {
      {"ed25519", Blob(11, "ssh-ed25519"), "ssh-ed25519"},
      {"name only", Blob(11, "ssh-ed25519", 0), "ssh-ed25519"},
      {"128-byte name", Blob(128, std::string(128, 'a')), std::string(128, 'a')},
      {"129-byte name", Blob(129, std::string(129, 'a')), std::nullopt},
      {"empty name", Blob(0, ""), std::nullopt},
      {"spaced name", Blob(7, "ssh rsa"), std::nullopt},
      {"control byte", Blob(3, "a\x7f" "b"), std::nullopt},
      {"length past the end", Blob(20, "short", 0), std::nullopt},
      {"three bytes", std::vector<std::uint8_t>{0, 0, 0}, std::nullopt},
      {"over the limit", Blob(3, "abc", kRouterProbeInputLimit), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SshHostKeyName(c.blob), c.expected) << c.name;
}

TEST(KeyFingerprintTest, IsUnpaddedBase64OfTheSha256Digest) {
  // SHA-256 of "abc": ba7816bf...; base64 "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=".
  const std::string abc = "abc";
  EXPECT_EQ(KeyFingerprint(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
            "SHA256:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0");
}

TEST(KeyFingerprintTest, InputOverTheLimitFails) {
  const std::vector<std::uint8_t> limit(kRouterProbeInputLimit, 1);
  EXPECT_NO_THROW(KeyFingerprint(limit));
  const std::vector<std::uint8_t> over(kRouterProbeInputLimit + 1, 1);
  try {
    KeyFingerprint(over);
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "hashFailed");
  }
}

}  // namespace
}  // namespace quill
