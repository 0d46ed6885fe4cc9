// Local prefixes from the simulated adapter table.
#include "firewall/local_prefixes.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/ip_adapters.h"

namespace quill {
namespace {

using platform::AdapterAddress;
using platform::AdapterAddresses;

AdapterAddresses Adapter(std::vector<AdapterAddress> unicast,
                         platform::IfOperStatus status = platform::IfOperStatus::Up,
                         std::uint32_t ifType = platform::IF_TYPE_ETHERNET_CSMACD) {
  AdapterAddresses adapter;
  adapter.adapterName = "{adapter}";
  adapter.friendlyName = u"Ethernet";
  adapter.operStatus = status;
  adapter.ifType = ifType;
  adapter.unicast = std::move(unicast);
  return adapter;
}

struct Prefix {
  std::uint32_t family;
  std::uint32_t length;
  std::array<std::uint8_t, 16> address;
};

std::vector<Prefix> Collected() {
  std::vector<Prefix> out;
  for (const QUILL_LOCAL_PREFIX& p : CollectLocalPrefixes()) {
    Prefix prefix{p.family, p.prefixLength, {}};
    std::copy(std::begin(p.address), std::end(p.address), prefix.address.begin());
    out.push_back(prefix);
  }
  return out;
}

TEST(LocalPrefixesTest, UpNonLoopbackAdaptersMaskedAndUnique) {
  const AdapterAddress v6{platform::kAfInet6, {0xfd, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7, 8}, 52};
  platform::ScopedAdapterTable table({
      Adapter({{platform::kAfInet, {192, 168, 1, 77}, 23}, v6, {platform::kAfInet, {192, 168, 0, 9}, 23}}),
      Adapter({{platform::kAfInet, {10, 0, 0, 1}, 8}}, platform::IfOperStatus::Down),
      Adapter({{platform::kAfInet, {127, 0, 0, 1}, 8}}, platform::IfOperStatus::Up, platform::IF_TYPE_SOFTWARE_LOOPBACK),
      Adapter({{platform::kAfInet, {172, 16, 5, 5}, 0}, {platform::kAfInet, {172, 16, 5, 5}, 33},
               {platform::kAfInet6, {0xfe, 0x80}, 129}, {platform::kAfInet, {172, 16, 5, 5}, 32}}),
  });
  const std::vector<Prefix> prefixes = Collected();
  ASSERT_EQ(prefixes.size(), 3u);
  EXPECT_EQ(prefixes[0].family, 4u);
  EXPECT_EQ(prefixes[0].length, 23u);
  EXPECT_EQ(prefixes[0].address, (std::array<std::uint8_t, 16>{192, 168, 0, 0}));
  EXPECT_EQ(prefixes[1].family, 6u);
  EXPECT_EQ(prefixes[1].length, 52u);
  EXPECT_EQ(prefixes[1].address, (std::array<std::uint8_t, 16>{0xfd, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xf0}));
  EXPECT_EQ(prefixes[2].length, 32u);
  EXPECT_EQ(prefixes[2].address, (std::array<std::uint8_t, 16>{172, 16, 5, 5}));
  EXPECT_EQ(table.LastFamily(), platform::kAfUnspec);
  EXPECT_EQ(table.LastFlags(), platform::GAA_FLAG_SKIP_FRIENDLY_NAME | platform::GAA_FLAG_SKIP_DNS_SERVER |
                                   platform::GAA_FLAG_SKIP_MULTICAST | platform::GAA_FLAG_SKIP_ANYCAST);
}

TEST(LocalPrefixesTest, LargeTableIsAskedForOnceMore) {
  std::vector<AdapterAddresses> adapters;
  for (std::uint8_t i = 0; i < 40; ++i) adapters.push_back(Adapter({{platform::kAfInet, {10, i, 0, 1}, 24}}));
  platform::ScopedAdapterTable table(adapters);
  EXPECT_EQ(Collected().size(), 32u);
  EXPECT_EQ(table.Calls(), 2u);
}

TEST(LocalPrefixesTest, FailedQueryGivesNoPrefixes) {
  platform::ScopedAdapterTable table({Adapter({{platform::kAfInet, {10, 0, 0, 1}, 24}})});
  table.FailNext(platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(Collected().empty());
  // Still too small on the second try (the table grew in between).
  table.FailNext(platform::ERROR_BUFFER_OVERFLOW, 2);
  EXPECT_TRUE(Collected().empty());
  EXPECT_EQ(table.Calls(), 3u);
  EXPECT_EQ(Collected().size(), 1u);
}

}  // namespace
}  // namespace quill
