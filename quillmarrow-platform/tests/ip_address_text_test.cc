// Address text in the platform's forms.
#include "platform/ip_address_text.h"

#include <gtest/gtest.h>

#include <array>

namespace quill::platform {
namespace {

TEST(IpAddressTextTest, Ipv4IsDottedDecimal) {
  const std::array<std::uint8_t, 4> address{10, 0, 255, 1};
  EXPECT_EQ(Ipv4AddressToString(address), u"10.0.255.1");
}

TEST(IpAddressTextTest, Ipv6Forms) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    std::u16string_view text;
  };
  const Case cases[] = {
      {{}, u"::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, u"::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, u"2001:db8::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x01}, u"2001:db8:0:1::1"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x01}, u"2001:db8::1:0:0:1"},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e}, u"fe80::21a:2bff:fe3c:4d5e"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 2}, u"::ffff:192.168.1.2"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3}, u"::10.1.2.3"},
      {{0x20, 0x01, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}, u"2001:1:2:3:4:5:6:7"},
      {{0x20, 0x01, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}, u"2001:0:2:3:4:5:6:7"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ipv6AddressToString(c.bytes), c.text);
}

}  // namespace
}  // namespace quill::platform
