#include "common/adapter_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ip_adapters.h"

namespace quill {
namespace {

using platform::AdapterAddress;
using platform::AdapterAddresses;
using ::testing::UnorderedElementsAre;

AdapterAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  AdapterAddress address;
  address.family = platform::kAfInet;
  address.bytes = {a, b, c, d};
  return address;
}

AdapterAddress V6(std::uint8_t first, std::uint8_t last) {
  AdapterAddress address;
  address.family = platform::kAfInet6;
  address.bytes[0] = first;
  address.bytes[15] = last;
  return address;
}

AdapterAddresses Adapter(std::uint32_t index, std::u16string name, std::vector<AdapterAddress> unicast = {}) {
  AdapterAddresses adapter;
  adapter.ifIndex = index;
  adapter.adapterName = "{adapter-" + std::to_string(index) + "}";
  adapter.friendlyName = std::move(name);
  adapter.unicast = std::move(unicast);
  return adapter;
}

LocalAddress Local(std::uint32_t index, const AdapterAddress& address) {
  LocalAddress local;
  local.interfaceIndex = index;
  local.family = address.family == platform::kAfInet ? 4 : 6;
  std::copy_n(address.bytes.begin(), local.family == 4 ? 4 : 16, local.address.begin());
  return local;
}

class AdapterQueriesTest : public ::testing::Test {
 protected:
  platform::ScopedAdapterTable table_{{
      Adapter(7, u"Ethernet \u00c4", {V4(192, 168, 1, 20), V6(0xfe, 1), V4(192, 168, 1, 20)}),
      Adapter(9, u"", {V4(10, 0, 0, 5)}),
      Adapter(7, u"Second claim", {V4(10, 9, 9, 9)}),
      Adapter(0, u"Indexless", {V6(0x20, 2)}),
      Adapter(12, u"Wi-Fi"),
  }};
};

TEST_F(AdapterQueriesTest, NameByIndexIsTheFirstMatchingAdaptersFriendlyName) {
  EXPECT_EQ(InterfaceNameByIndex(7), "Ethernet \u00c4");
  EXPECT_EQ(InterfaceNameByIndex(12), "Wi-Fi");
  EXPECT_EQ(InterfaceNameByIndex(9), "");   // matching adapter without a name
  EXPECT_EQ(InterfaceNameByIndex(44), "");  // no match
  const std::uint32_t calls = table_.Calls();
  EXPECT_EQ(InterfaceNameByIndex(0), "");
  EXPECT_EQ(table_.Calls(), calls);
}

TEST_F(AdapterQueriesTest, ReadsTheTableAfreshWithoutDnsMulticastAndAnycastLists) {
  const std::uint32_t calls = table_.Calls();
  InterfaceNameByIndex(7);
  InterfaceNameByIndex(7);
  EXPECT_EQ(table_.Calls(), calls + 2);
  EXPECT_EQ(table_.LastFamily(), platform::kAfUnspec);
  EXPECT_EQ(table_.LastFlags(), platform::GAA_FLAG_SKIP_DNS_SERVER | platform::GAA_FLAG_SKIP_MULTICAST |
                                    platform::GAA_FLAG_SKIP_ANYCAST);
}

TEST_F(AdapterQueriesTest, NamesByIndexKeepTheFirstClaimAndSkipNamelessAndZero) {
  EXPECT_EQ(InterfaceNamesByIndex(),
            (std::map<std::uint32_t, std::string>{{7, "Ethernet \u00c4"}, {12, "Wi-Fi"}}));
}

TEST_F(AdapterQueriesTest, LocalAddressesAreEveryUnicastAddressOnce) {
  const auto addresses = CollectLocalAddresses();
  ASSERT_TRUE(addresses);
  EXPECT_THAT(*addresses, UnorderedElementsAre(Local(7, V4(192, 168, 1, 20)), Local(7, V6(0xfe, 1)),
                                               Local(9, V4(10, 0, 0, 5)), Local(7, V4(10, 9, 9, 9)),
                                               Local(0, V6(0x20, 2))));
}

TEST_F(AdapterQueriesTest, UnreadableTableGivesEmptyResults) {
  table_.FailNext(platform::ERROR_NOT_ENOUGH_MEMORY, 3);
  EXPECT_EQ(InterfaceNameByIndex(7), "");
  EXPECT_TRUE(InterfaceNamesByIndex().empty());
  EXPECT_FALSE(CollectLocalAddresses());
}

TEST(AdapterQueries, MachineWithoutAddressesGivesAnEmptyList) {
  platform::ScopedAdapterTable table({Adapter(3, u"Down adapter")});
  const auto addresses = CollectLocalAddresses();
  ASSERT_TRUE(addresses);
  EXPECT_TRUE(addresses->empty());
}

// A table larger than the first buffer is read with the size the system asks for.
TEST(AdapterQueries, LargeTableIsReadWithTheReportedSize) {
  std::vector<AdapterAddresses> adapters;
  for (std::uint32_t index = 1; index <= 60; ++index) {
    adapters.push_back(Adapter(index, u"Adapter " + std::u16string(1, static_cast<char16_t>(u'A' + index % 26)),
                               {V4(10, 0, 0, static_cast<std::uint8_t>(index))}));
  }
  platform::ScopedAdapterTable table(adapters);
  const auto addresses = CollectLocalAddresses();
  ASSERT_TRUE(addresses);
  EXPECT_EQ(addresses->size(), 60u);
  EXPECT_EQ(table.Calls(), 2u);
  EXPECT_EQ(InterfaceNamesByIndex().size(), 60u);
}

}  // namespace
}  // namespace quill
