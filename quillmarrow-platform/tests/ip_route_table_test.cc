#include "platform/ip_route_table.h"

#include <gtest/gtest.h>

#include "platform/ip_adapters.h"
#include "platform/ip_address_text.h"
#include "platform/ip_neighbor_table.h"
#include "platform/ip_route_table_host.h"

namespace quill::platform {
namespace {

IpForwardRow Route(std::array<std::uint8_t, 16> destination, std::uint8_t prefix, std::uint32_t metric,
                   std::array<std::uint8_t, 16> nextHop = {}, std::uint32_t index = 7) {
  IpForwardRow row;
  row.interfaceIndex = index;
  row.interfaceLuid = MakeInterfaceLuid(IF_TYPE_ETHERNET_CSMACD, index);
  row.destination = destination;
  row.prefixLength = prefix;
  row.metric = metric;
  row.nextHop = nextHop;
  return row;
}

AdapterAddresses Adapter(std::uint32_t index, std::array<std::uint8_t, 16> address) {
  AdapterAddresses adapter;
  adapter.ifIndex = index;
  adapter.adapterName = "{00000000-0000-0000-0000-000000000007}";
  adapter.unicast.push_back(AdapterAddress{kAfInet, address, 24, 0});
  return adapter;
}

TEST(IpRouteTableTest, BestRouteTakesTheLongestPrefixThenTheLowestMetric) {
  const ScopedAdapterTable adapters({Adapter(7, {192, 168, 7, 20}), Adapter(8, {10, 0, 0, 5})});
  IpForwardRow expired = Route({192, 168, 7, 0}, 32, 1);
  expired.validLifetime = 0;
  const ScopedRouteTable routes({Route({}, 0, 25, {192, 168, 7, 1}), Route({192, 168, 7, 0}, 24, 50),
                                 Route({192, 168, 7, 0}, 24, 10), expired, Route({192, 168, 7, 0}, 25, 5, {}, 8)});
  IpForwardRow best;
  std::array<std::uint8_t, 16> source{};
  ASSERT_EQ(GetBestRoute2(7, kAfInet, {192, 168, 7, 9}, &best, &source), ERROR_SUCCESS);
  EXPECT_EQ(best.prefixLength, 24);
  EXPECT_EQ(best.metric, 10u);
  EXPECT_EQ(source, (std::array<std::uint8_t, 16>{192, 168, 7, 20}));
  ASSERT_EQ(GetBestRoute2(7, kAfInet, {8, 8, 8, 8}, &best, &source), ERROR_SUCCESS);
  EXPECT_EQ(best.nextHop, (std::array<std::uint8_t, 16>{192, 168, 7, 1}));
  ASSERT_EQ(GetBestRoute2(0, kAfInet, {192, 168, 7, 9}, &best, &source), ERROR_SUCCESS);
  EXPECT_EQ(best.interfaceIndex, 8u);
  EXPECT_EQ(source, (std::array<std::uint8_t, 16>{10, 0, 0, 5}));
  EXPECT_EQ(GetBestRoute2(9, kAfInet, {192, 168, 7, 9}, &best, &source), ERROR_NOT_FOUND);
  EXPECT_EQ(GetBestRoute2(7, kAfInet6, {0xfe, 0x80}, &best, &source), ERROR_NOT_FOUND);
}

TEST(IpRouteTableTest, TablesFilterByFamilyAndFailWhenTold) {
  IpForwardRow v6 = Route({0x20, 0x01}, 16, 1);
  v6.family = kAfInet6;
  ScopedRouteTable routes({Route({}, 0, 1), v6});
  std::vector<IpForwardRow> rows;
  EXPECT_EQ(GetIpForwardTable2(kAfUnspec, &rows), ERROR_SUCCESS);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(GetIpForwardTable2(kAfInet6, &rows), ERROR_SUCCESS);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(GetIpForwardTable2(99, &rows), ERROR_INVALID_PARAMETER);
  routes.FailNext(ERROR_NOT_SUPPORTED);
  EXPECT_EQ(GetIpForwardTable2(kAfUnspec, &rows), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(GetIpForwardTable2(kAfUnspec, &rows), ERROR_SUCCESS);

  IpNeighborRow neighbor;
  ScopedNeighborTable neighbors({neighbor});
  std::vector<IpNeighborRow> found;
  EXPECT_EQ(GetIpNetTable2(kAfInet, &found), ERROR_SUCCESS);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(GetIpNetTable2(kAfInet6, &found), ERROR_SUCCESS);
  EXPECT_TRUE(found.empty());
}

TEST(IpRouteTableTest, ANeighbourRowsRouterFlagIsOptionalAndMustBeABoolean) {
  struct Case {
    const char* flag;  // the "isRouter" member's text; nullptr leaves it out
    std::optional<bool> isRouter;  // none: the row is refused
  };
  const Case cases[] = {{nullptr, false}, {"true", true}, {"false", false},
                        {"1", std::nullopt}, {"\"true\"", std::nullopt}, {"null", std::nullopt}};
  for (const Case& c : cases) {
    // Read from text, as the machine's rows arrive.
    nlohmann::json row = nlohmann::json::parse(
        R"({"interfaceIndex": 7, "family": 4, "address": "192.168.7.1", "mac": "aa:bb:cc:00:11:22", "state": 5})");
    if (c.flag != nullptr) row["isRouter"] = nlohmann::json::parse(c.flag);
    const auto rows = NeighborsFromJson(nlohmann::json::array({row}));
    const char* shown = c.flag != nullptr ? c.flag : "absent";
    ASSERT_EQ(rows.has_value(), c.isRouter.has_value()) << shown;
    if (rows) {
      EXPECT_EQ(rows->at(0).isRouter, *c.isRouter) << shown;
    }
  }
}

TEST(IpRouteTableTest, InterfaceLuidComesFromTheAdapterTable) {
  AdapterAddresses wifi = Adapter(12, {10, 0, 0, 1});
  wifi.ifType = IF_TYPE_IEEE80211;
  const ScopedAdapterTable adapters({wifi});
  std::uint64_t luid = 0;
  ASSERT_EQ(ConvertInterfaceIndexToLuid(12, &luid), ERROR_SUCCESS);
  EXPECT_EQ(luid, (std::uint64_t{71} << 48) | (std::uint64_t{12} << 24));
  EXPECT_EQ(ConvertInterfaceIndexToLuid(13, &luid), ERROR_FILE_NOT_FOUND);
}

TEST(InetPtonTest, ParsesOnlyWholeAddressesOfTheFamily) {
  std::array<std::uint8_t, 16> bytes{};
  EXPECT_TRUE(InetPton(kAfInet, "192.168.7.1", &bytes));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 16>{192, 168, 7, 1}));
  EXPECT_TRUE(InetPton(kAfInet6, "fe80::1", &bytes));
  EXPECT_EQ(bytes[0], 0xfe);
  EXPECT_EQ(bytes[15], 1);
  for (const char* text : {"192.168.7", "192.168.7.1.5", "256.1.1.1", "fe80::1", " 1.2.3.4", ""}) {
    EXPECT_FALSE(InetPton(kAfInet, text, &bytes)) << text;
  }
  EXPECT_FALSE(InetPton(kAfInet6, "fe80::1%7", &bytes));
  EXPECT_FALSE(InetPton(kAfInet6, std::string_view("::1\0", 4), &bytes));
  EXPECT_FALSE(InetPton(5, "1.2.3.4", &bytes));
}

}  // namespace
}  // namespace quill::platform
