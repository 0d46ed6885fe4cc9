// The try-hard sweep's candidates from the machine's adapters, a
// candidate's template and the port names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/reply_format.h"
#include "discovery/active_discovery.h"
#include "discovery/private_ipv4_ranges.h"
#include "platform/ip_adapters.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using platform::AdapterAddress;
using platform::AdapterAddresses;
using platform::IfOperStatus;
using platform::ScopedAdapterTable;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

AdapterAddresses Adapter(std::uint32_t ifIndex, std::vector<std::pair<std::uint32_t, int>> addresses,
                         IfOperStatus status = IfOperStatus::Up) {
  AdapterAddresses adapter;
  adapter.ifIndex = ifIndex;
  adapter.adapterName = "{00000000-0000-0000-0000-00000000000" + std::to_string(ifIndex % 10) + "}";
  adapter.operStatus = status;
  for (const auto& [address, prefix] : addresses) {
    AdapterAddress unicast;
    unicast.bytes = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                     static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    unicast.onLinkPrefixLength = static_cast<std::uint8_t>(prefix);
    adapter.unicast.push_back(unicast);
  }
  return adapter;
}

std::vector<std::uint32_t> AddressesFromTo(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> list;
  for (std::uint64_t a = first; a <= last; ++a) list.push_back(static_cast<std::uint32_t>(a));
  return list;
}

TEST(TryHardCandidatesTest, SubnetsContributeTheirHostsWithoutNetworkBroadcastAndOwnAddress) {
  ScopedAdapterTable table({Adapter(3, {{Ip(192, 168, 5, 10), 24}})});
  std::vector<std::uint32_t> expected = AddressesFromTo(Ip(192, 168, 5, 1), Ip(192, 168, 5, 254));
  std::erase(expected, Ip(192, 168, 5, 10));
  EXPECT_EQ(CollectAdapterSubnetCandidates(4096), expected);
  EXPECT_EQ(table.LastFamily(), platform::kAfInet);
  EXPECT_EQ(table.LastFlags(), platform::GAA_FLAG_SKIP_ANYCAST | platform::GAA_FLAG_SKIP_MULTICAST |
                                   platform::GAA_FLAG_SKIP_DNS_SERVER);
}

TEST(TryHardCandidatesTest, PointToPointAndHostPrefixesPublicDownAndRepeatedSubnets) {
  ScopedAdapterTable table({
      Adapter(1, {{Ip(10, 0, 0, 7), 31}}),                          // the lower address of the pair only
      Adapter(2, {{Ip(10, 0, 0, 9), 32}}),                          // nothing
      Adapter(3, {{Ip(8, 8, 8, 8), 30}}),                           // public: nothing
      Adapter(4, {{Ip(172, 16, 0, 1), 30}}, IfOperStatus::Down),    // down: nothing
      Adapter(5, {{Ip(169, 254, 3, 1), 30}, {Ip(169, 254, 3, 2), 30}}),  // one subnet twice
  });
  EXPECT_THAT(CollectAdapterSubnetCandidates(4096),
              ElementsAre(Ip(10, 0, 0, 6), Ip(169, 254, 3, 2), Ip(169, 254, 3, 1)));
}

TEST(TryHardCandidatesTest, LimitStopsTheWalkAndAFailedTableGivesNothing) {
  ScopedAdapterTable table({Adapter(1, {{Ip(10, 1, 0, 1), 16}})});
  EXPECT_EQ(CollectAdapterSubnetCandidates(3), (std::vector<std::uint32_t>{Ip(10, 1, 0, 2), Ip(10, 1, 0, 3), Ip(10, 1, 0, 4)}));
  table.FailNext(platform::ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_THAT(CollectAdapterSubnetCandidates(3), IsEmpty());
}

TEST(TryHardCandidatesTest, ATableBiggerThanTheFirstBufferIsAskedAgainAtItsSize) {
  std::vector<AdapterAddresses> adapters;
  for (std::uint32_t i = 0; i < 40; ++i) adapters.push_back(Adapter(i + 1, {{Ip(10, 2, i, 1), 30}}));
  ScopedAdapterTable table(adapters);
  const auto list = CollectAdapterSubnetCandidates(4096);
  ASSERT_THAT(list, SizeIs(40));
  EXPECT_EQ(list.front(), Ip(10, 2, 0, 2));
  EXPECT_EQ(list.back(), Ip(10, 2, 39, 2));
  EXPECT_EQ(table.Calls(), 2u);
}

TEST(TryHardCandidatesTest, ASlashOnePrefixWalksOnlyThePrivateRangesQuickly) {
  ScopedAdapterTable table({Adapter(1, {{Ip(10, 0, 0, 5), 1}}), Adapter(2, {{Ip(192, 168, 1, 1), 1}})});
  const auto started = std::chrono::steady_clock::now();
  const auto list = CollectAdapterSubnetCandidates(4096);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  std::vector<std::uint32_t> expected = AddressesFromTo(Ip(10, 0, 0, 0), Ip(10, 0, 16, 0));
  std::erase(expected, Ip(10, 0, 0, 5));
  EXPECT_EQ(list, expected);
  // The upper half: 169.254/16 comes first, in ascending order.
  ScopedAdapterTable upper({Adapter(2, {{Ip(192, 168, 1, 1), 1}})});
  const auto second = CollectAdapterSubnetCandidates(2);
  EXPECT_THAT(second, ElementsAre(Ip(169, 254, 0, 0), Ip(169, 254, 0, 1)));
}

TEST(TryHardCandidatesTest, PrivateRangesAreTheFourAndWalksKeepTheirEnds) {
  struct Case {
    std::uint32_t address;
    bool isPrivate;
  };
  for (const Case& c : {Case{Ip(10, 0, 0, 0), true}, Case{Ip(10, 255, 255, 255), true}, Case{Ip(11, 0, 0, 0), false},
                        Case{Ip(172, 15, 255, 255), false}, Case{Ip(172, 16, 0, 0), true},
                        Case{Ip(172, 31, 255, 255), true}, Case{Ip(172, 32, 0, 0), false},
                        Case{Ip(169, 254, 0, 1), true}, Case{Ip(169, 255, 0, 0), false},
                        Case{Ip(192, 168, 255, 255), true}, Case{Ip(192, 169, 0, 0), false}, Case{0, false}}) {
    EXPECT_EQ(IsPrivateIpv4(c.address), c.isPrivate) << std::hex << c.address;
  }
  std::vector<std::uint32_t> walked;
  ForEachPrivateIpv4(Ip(192, 168, 255, 254), 0xFFFFFFFFu, [&](std::uint32_t a) {
    walked.push_back(a);
    return true;
  });
  EXPECT_THAT(walked, ElementsAre(Ip(192, 168, 255, 254), Ip(192, 168, 255, 255)));
}

TEST(TryHardCandidatesTest, TemplateAndPortNames) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999));
  const LocalDeviceDetection t = MakeTryHardCandidate(Ip(192, 168, 1, 20), now);
  EXPECT_EQ(t.source, "tryHardCandidate");
  EXPECT_EQ(t.reason, "manualTryHard");
  EXPECT_EQ(t.evidenceLevel, 35);
  EXPECT_EQ(t.addressFamily, 4u);
  EXPECT_EQ(t.detectionTime, 1'700'000'000);
  EXPECT_THAT(std::vector<int>(t.ipAddr.begin(), t.ipAddr.begin() + 6), ElementsAre(192, 168, 1, 20, 0, 0));
  EXPECT_TRUE(t.discoveredByProbe);
  EXPECT_TRUE(t.online);
  EXPECT_FALSE(t.hasMac);

  struct Port {
    std::uint16_t port;
    std::string_view name;
  };
  for (const Port& p : {Port{22, "ssh"}, Port{80, "http"}, Port{139, "netbios-session"}, Port{443, "https"},
                        Port{445, "smb"}, Port{3389, "rdp"}, Port{5000, "http-alt"}, Port{8008, "http-alt"},
                        Port{8080, "http-alt"}, Port{5357, "wsdapi"}, Port{8009, "ajp"}, Port{8443, "https-alt"},
                        Port{8081, ""}, Port{0, ""}, Port{21, ""}}) {
    EXPECT_EQ(TcpPortServiceName(p.port), p.name) << p.port;
  }
}

}  // namespace
}  // namespace quill
