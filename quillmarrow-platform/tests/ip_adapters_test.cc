// The simulated adapter table behind GetAdaptersAddresses.
#include "platform/ip_adapters.h"

#include <gtest/gtest.h>

#include "platform/ip_adapters_host.h"

namespace quill::platform {
namespace {

AdapterAddresses Adapter() {
  AdapterAddresses adapter;
  adapter.ifIndex = 7;
  adapter.adapterName = "{A}";
  adapter.friendlyName = u"Ethernet";
  adapter.unicast = {{kAfInet, {192, 168, 1, 20}, 24}, {kAfInet6, {0xfe, 0x80}, 64}};
  adapter.multicast = {{kAfInet, {224, 0, 0, 1}, 0}};
  adapter.dnsServers = {{kAfInet, {192, 168, 1, 1}, 0}, {kAfInet, {127, 0, 0, 1}, 0, 5353}};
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

bool SameAddresses(const std::vector<AdapterAddress>& a, const std::vector<AdapterAddress>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].family != b[i].family || a[i].bytes != b[i].bytes || a[i].onLinkPrefixLength != b[i].onLinkPrefixLength ||
        a[i].port != b[i].port) {
      return false;
    }
  }
  return true;
}

TEST(IpAdaptersJsonTest, RecordsComeBackAsTheyWere) {
  AdapterAddresses adapter = Adapter();
  adapter.ifType = IF_TYPE_IEEE80211;
  adapter.operStatus = IfOperStatus::Dormant;
  const auto back = AdaptersFromJson(AdaptersToJson({adapter}));
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 1u);
  const AdapterAddresses& read = back->front();
  EXPECT_EQ(read.ifIndex, 7u);
  EXPECT_EQ(read.adapterName, "{A}");
  EXPECT_EQ(read.friendlyName, u"Ethernet");
  EXPECT_EQ(read.ifType, IF_TYPE_IEEE80211);
  EXPECT_EQ(read.operStatus, IfOperStatus::Dormant);
  EXPECT_TRUE(SameAddresses(read.unicast, adapter.unicast));
  EXPECT_TRUE(SameAddresses(read.multicast, adapter.multicast));
  EXPECT_TRUE(SameAddresses(read.dnsServers, adapter.dnsServers));
}

TEST(IpAdaptersJsonTest, DefaultsAndRefusals) {
  const auto minimal = AdaptersFromJson(nlohmann::json::parse(R"([{"ifIndex": 3, "name": "{B}"}])"));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->front().ifType, IF_TYPE_ETHERNET_CSMACD);
  EXPECT_EQ(minimal->front().operStatus, IfOperStatus::Up);
  for (const char* bad : {
           R"({"ifIndex": 3, "name": "{B}"})",
           R"([{"name": "{B}"}])",
           R"([{"ifIndex": 3}])",
           R"([{"ifIndex": -1, "name": "{B}"}])",
           R"([{"ifIndex": 3, "name": "{B}", "mtu": 1500}])",
           R"([{"ifIndex": 3, "name": "{B}", "operStatus": 8}])",
           R"([{"ifIndex": 3, "name": "{B}", "unicast": [{"address": "10.0.0.256"}]}])",
           R"([{"ifIndex": 3, "name": "{B}", "unicast": [{"address": "10.0.0.1", "prefixLength": 33}]}])",
           R"([{"ifIndex": 3, "name": "{B}", "dnsServers": [{"address": "10.0.0.1", "prefixLength": 8}]}])",
           R"([{"ifIndex": 3, "name": "{B}", "dnsServers": [{"address": "127.0.0.1", "port": 65536}]}])",
           R"([{"ifIndex": 3, "name": "{B}", "unicast": [{"address": "10.0.0.1", "port": 53}]}])",
       }) {
    EXPECT_FALSE(AdaptersFromJson(nlohmann::json::parse(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quill::platform
