#include "common/reply_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "platform/hex.h"
#include "platform/python_oracle.h"

namespace quill {
namespace {

std::array<std::uint8_t, 16> Bytes(std::initializer_list<std::uint8_t> leading) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(leading.begin(), leading.end(), bytes.begin());
  return bytes;
}

TEST(FormatIpAddress, WritesTheFamilysText) {
  EXPECT_EQ(FormatIpAddress(4, Bytes({192, 168, 1, 20, 9, 9})), "192.168.1.20");
  EXPECT_EQ(FormatIpAddress(6, Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})), "2001:db8::1");
  EXPECT_EQ(FormatIpAddress(6, Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1})), "::ffff:10.0.0.1");
  EXPECT_EQ(FormatIpAddress(6, Bytes({})), "::");
  for (const std::int32_t family : {0, 2, 5, 23, -4}) {
    SCOPED_TRACE(family);
    EXPECT_EQ(FormatIpAddress(family, Bytes({1, 2, 3, 4})), "<invalid>");
  }
}

TEST(FormatScopedIpAddress, AddsANonZeroScopeAndReadsEveryOtherFamilyAsIpv6) {
  const auto linkLocal = Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
  EXPECT_EQ(FormatScopedIpAddress(6, linkLocal, 12), "fe80::9%12");
  EXPECT_EQ(FormatScopedIpAddress(6, linkLocal, 0), "fe80::9");
  EXPECT_EQ(FormatScopedIpAddress(4, Bytes({10, 0, 0, 1, 7}), 0), "10.0.0.1");
  EXPECT_EQ(FormatScopedIpAddress(23, Bytes({0x20, 0x01, 0x0d, 0xb8}), 0), "2001:db8::");
  EXPECT_EQ(FormatScopedIpAddress(0, Bytes({}), 4294967295u), "::%4294967295");
}

// The texts python3's inet_pton (the host's) accepts or refuses, and the
// bytes it reads, against ours.
TEST(ParseIpAddress, AcceptsWhatInetPtonAccepts) {
  const std::vector<std::string> texts = {
      "0.0.0.0", "255.255.255.255", "10.1.2.3", "256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.04",
      "1.2.3.0", "1..2.3", ".1.2.3", "1.2.3.", "1.2.3.4 ", " 1.2.3.4", "0x1.2.3.4", "1.2.3.-4", "1234.1.1.1",
      "::", "::1", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8::",
      "::1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7", "1::2::3", ":::", ":1::", "1:::2", "12345::", "fFfF::AbCd",
      "::ffff:1.2.3.4", "::1.2.3.4", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3", "1.2.3.4::",
      "::ffff:01.2.3.4", "[::1]", "::1%1", "fe80::1%eth0", "1.2.3.4:80", "", "g::", "1:2:3:4:5:6:7:8:9",
      "0:0:0:0:0:0:0:0", "::0:0", "2001:db8:0:0:1::1", "1:2:3:4:5::1.2.3.4", "::1.2.3.4:5",
  };
  const std::vector<std::string> expected =
      platform::AskPythonOracle("quillmarrow-svc/common/tests/inet_pton_oracle.py", texts);
  ASSERT_EQ(expected.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    IpAddressKey key;
    key.addressFamily = 9;
    key.address.fill(0xEE);
    const bool parsed = ParseIpAddress(texts[i], key);
    std::string ours = "none";
    if (parsed) {
      const std::size_t length = key.addressFamily == 4 ? 4 : 16;
      ours = std::to_string(key.addressFamily) + " " +
             platform::BytesToHex(std::span(key.address).first(length));
    }
    EXPECT_EQ(ours, expected[i]);
    if (!parsed) {
      EXPECT_EQ(key, IpAddressKey{});
    } else if (key.addressFamily == 4) {
      EXPECT_EQ(key.address, Bytes({key.address[0], key.address[1], key.address[2], key.address[3]}));
    }
  }
}

TEST(ParseIpv4HostOrder, ReadsOnlyDottedQuads) {
  std::uint32_t value = 7;
  EXPECT_TRUE(ParseIpv4HostOrder("172.16.0.1", value));
  EXPECT_EQ(value, 0xAC100001u);
  for (const char* text : {"::1", "::ffff:1.2.3.4", "1.2.3", "", "300.1.1.1"}) {
    SCOPED_TRACE(text);
    std::uint32_t untouched = 7;
    EXPECT_FALSE(ParseIpv4HostOrder(text, untouched));
    EXPECT_EQ(untouched, 7u);
  }
}

TEST(IsPrivateIpv4, CoversThePrivateAndLinkLocalRanges) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"10.0.0.0", true},       {"10.255.255.255", true}, {"9.255.255.255", false}, {"11.0.0.0", false},
      {"172.16.0.0", true},     {"172.31.255.255", true}, {"172.15.255.255", false}, {"172.32.0.0", false},
      {"192.168.0.1", true},    {"192.169.0.1", false},   {"169.254.10.1", true},    {"169.253.0.1", false},
      {"100.64.0.1", false},    {"127.0.0.1", false},     {"8.8.8.8", false},        {"0.0.0.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t value = 0;
    ASSERT_TRUE(ParseIpv4HostOrder(c.text, value));
    EXPECT_EQ(IsPrivateIpv4(value), c.expected);
  }
}

TEST(FormatMacAddress, WritesLowerCasePairsOfAtMost32Bytes) {
  const std::vector<std::uint8_t> mac = {0x00, 0x1A, 0xFF, 0x0b, 0xc0, 0x01};
  EXPECT_EQ(FormatMacAddress(mac), "00:1a:ff:0b:c0:01");
  EXPECT_EQ(FormatMacAddress({}), "");
  std::vector<std::uint8_t> long_address(40);
  std::iota(long_address.begin(), long_address.end(), std::uint8_t{0});
  const std::string text = FormatMacAddress(long_address);
  EXPECT_EQ(text.size(), 32u * 3 - 1);
  EXPECT_TRUE(text.starts_with("00:01:02:"));
  EXPECT_TRUE(text.ends_with(":1e:1f"));
}

TEST(FormatHardwareAddress, WritesUpperCasePairsOrNone) {
  HardwareAddressRecord record;
  record.hasAddress = true;
  record.length = 6;
  record.address = {0x00, 0x1a, 0xff, 0x0b, 0xc0, 0x01};
  EXPECT_EQ(FormatHardwareAddress(record), "00-1A-FF-0B-C0-01");

  record.length = 0;
  EXPECT_EQ(FormatHardwareAddress(record), "<none>");
  record.length = 6;
  record.hasAddress = false;
  EXPECT_EQ(FormatHardwareAddress(record), "<none>");

  record.hasAddress = true;
  record.length = 1000;
  record.address.fill(0xAB);
  const std::string text = FormatHardwareAddress(record);
  EXPECT_EQ(text.size(), 32u * 3 - 1);
  EXPECT_EQ(text.substr(0, 6), "AB-AB-");
}

TEST(FormatHresultError, WritesTheUnsignedCodeAndTheMessage) {
  EXPECT_EQ(FormatHresultError(platform::HresultError(platform::E_FAIL, u"Engine said no \u00e9")),
            "0x80004005: Engine said no \u00e9");
  EXPECT_EQ(FormatHresultError(platform::HresultError(platform::E_FAIL, u"")), "0x80004005: ");
  EXPECT_EQ(FormatHresultError(platform::HresultError(0x00000001, u"x")), "0x00000001: x");
}

}  // namespace
}  // namespace quill
