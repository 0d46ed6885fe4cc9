// The simulated adapter table behind GetAdaptersAddresses.
#include "platform/ip_adapters.h"

#include <gtest/gtest.h>

namespace quill::platform {
namespace {

AdapterAddresses Adapter() {
  AdapterAddresses adapter;
  adapter.ifIndex = 7;
  adapter.adapterName = "{A}";
  adapter.friendlyName = u"Ethernet";
  adapter.unicast = {{kAfInet, {192, 168, 1, 20}, 24}, {kAfInet6, {0xfe, 0x80}, 64}};
  adapter.multicast = {{kAfInet, {224, 0, 0, 1}, 0}};
  adapter.dnsServers = {{kAfInet, {192, 168, 1, 1}, 0}};
  return adapter;
}

TEST(IpAdaptersTest, NoTableIsNoData) {
  std::uint32_t size = 15360;
  std::vector<AdapterAddresses> adapters;
  EXPECT_EQ(GetAdaptersAddresses(kAfUnspec, 0, &size, &adapters), ERROR_NO_DATA);
}

TEST(IpAdaptersTest, SmallBufferGetsTheNeededSizeAndThatSizeFits) {
  ScopedAdapterTable table({Adapter(), Adapter()});
  std::uint32_t size = 100;
  std::vector<AdapterAddresses> adapters;
  ASSERT_EQ(GetAdaptersAddresses(kAfUnspec, 0, &size, &adapters), ERROR_BUFFER_OVERFLOW);
  EXPECT_GT(size, 2 * kAdapterRecordSize);
  EXPECT_TRUE(adapters.empty());
  ASSERT_EQ(GetAdaptersAddresses(kAfUnspec, 0, &size, &adapters), ERROR_SUCCESS);
  EXPECT_EQ(adapters.size(), 2u);
  EXPECT_EQ(table.Calls(), 2u);
}

TEST(IpAdaptersTest, FamilyAndSkipFlagsShapeTheRecords) {
  ScopedAdapterTable table({Adapter()});
  std::uint32_t size = 15360;
  std::vector<AdapterAddresses> adapters;
  const std::uint32_t flags = GAA_FLAG_SKIP_FRIENDLY_NAME | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ASSERT_EQ(GetAdaptersAddresses(kAfInet6, flags, &size, &adapters), ERROR_SUCCESS);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_TRUE(adapters[0].friendlyName.empty());
  EXPECT_TRUE(adapters[0].multicast.empty());
  EXPECT_TRUE(adapters[0].dnsServers.empty());
  ASSERT_EQ(adapters[0].unicast.size(), 1u);
  EXPECT_EQ(adapters[0].unicast[0].family, kAfInet6);
  EXPECT_EQ(table.LastFlags(), flags);
  EXPECT_EQ(table.LastFamily(), kAfInet6);
  EXPECT_EQ(GetAdaptersAddresses(5, 0, &size, &adapters), ERROR_INVALID_PARAMETER);
}

TEST(IpAdaptersTest, InjectedFailureAndRestoredTable) {
  ScopedAdapterTable outer({Adapter()});
  std::uint32_t size = 15360;
  std::vector<AdapterAddresses> adapters;
  {
    ScopedAdapterTable inner({});
    EXPECT_EQ(GetAdaptersAddresses(kAfUnspec, 0, &size, &adapters), ERROR_NO_DATA);
    outer.FailNext(ERROR_NOT_ENOUGH_MEMORY);
  }
  EXPECT_EQ(GetAdaptersAddresses(kAfUnspec, 0, &size, &adapters), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(GetAdaptersAddresses(kAfUnspec, 0, &size, &adapters), ERROR_SUCCESS);
}

}  // namespace
}  // namespace quill::platform
