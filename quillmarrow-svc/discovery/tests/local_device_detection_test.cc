#include "discovery/local_device_detection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quill {
namespace {

LocalDeviceDetection Ipv4Host(std::uint32_t interfaceIndex, std::array<std::uint8_t, 4> address) {
  LocalDeviceDetection host;
  host.interfaceIndex = interfaceIndex;
  host.addressFamily = 4;
  std::copy(address.begin(), address.end(), host.ipAddr.begin());
  return host;
}

TEST(LocalDeviceDetectionTest, ADefaultRecordIsOnlineWithEveryOtherFlagClear) {
  const LocalDeviceDetection d;
  EXPECT_TRUE(d.online);
  EXPECT_FALSE(d.hasMac || d.observedFromTraffic || d.discoveredByProbe || d.confirmsAddressBinding || d.isRouter ||
               d.isGateway);
  EXPECT_EQ(d.runId, 0);
  EXPECT_EQ(d.detectionTime, 0);
  EXPECT_EQ(d.evidenceLevel, 0);
  EXPECT_EQ(d.interfaceLuid, 0u);
  EXPECT_EQ(d.interfaceIndex + d.addressFamily + d.macLength + d.protocol + d.direction + d.localPort + d.remotePort +
                d.drvAppIndex,
            0u);
  EXPECT_EQ(d.drvFlowId, 0u);
  EXPECT_EQ(d.ipAddr, (std::array<std::uint8_t, 16>{}));
  EXPECT_EQ(d.macAddr, (std::array<std::uint8_t, 32>{}));
  EXPECT_TRUE(d.source.empty() && d.reason.empty() && d.vendor.empty());
  EXPECT_TRUE(d.identifiers.empty() && d.services.empty() && d.metadata.empty());
}

TEST(LocalDeviceDetectionTest, AMovedFromRecordKeepsEmptyTextsAndLists) {
  LocalDeviceDetection d;
  d.source = std::string(64, 's');
  d.vendor = std::string(64, 'v');
  d.metadata.push_back({"mdns", "hostname", "printer.local", 55});
  d.services.push_back({"mdns", "udp", 5353, "mdns", "responded", "", 55});
  const LocalDeviceDetection moved = std::move(d);
  EXPECT_EQ(moved.metadata.size(), 1u);
  EXPECT_TRUE(d.source.empty() && d.vendor.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(d.metadata.empty() && d.services.empty());
}

TEST(LocalDeviceDetectionTest, DefaultTryHardOptionsListTheTwelvePortsInOrder) {
  const TryHardDiscoveryOptions options;
  EXPECT_EQ(options.maxHosts, 256);
  EXPECT_EQ(options.probeTimeoutMs, 800);
  EXPECT_EQ(options.overallTimeoutSeconds, 120);
  EXPECT_EQ(options.parallelism, 32);
  EXPECT_EQ(options.tcpPorts,
            (std::vector<std::uint16_t>{22, 80, 139, 443, 445, 3389, 5000, 5357, 8008, 8009, 8080, 8443}));
  EXPECT_FALSE(options.icmpEnabled);
  EXPECT_FALSE(options.hasRange);
  EXPECT_EQ(options.startAddress, 0u);
  EXPECT_EQ(options.endAddress, 0u);
}

TEST(LocalDeviceDetectionTest, HostKeysHoldIndexFamilyAndTheFamilysAddressBytes) {
  LocalDeviceDetection v4 = Ipv4Host(0x01020304, {192, 168, 1, 20});
  v4.ipAddr[4] = 0xEE;  // past an IPv4 address: not part of its key
  EXPECT_EQ(LocalDeviceHostKey(v4), std::string("\x04\x03\x02\x01\x04\x00\x00\x00\xC0\xA8\x01\x14", 12));

  LocalDeviceDetection v6;
  v6.interfaceIndex = 7;
  v6.addressFamily = 6;
  v6.ipAddr = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::string key = LocalDeviceHostKey(v6);
  ASSERT_EQ(key.size(), 24u);
  EXPECT_EQ(key.substr(0, 8), std::string("\x07\x00\x00\x00\x06\x00\x00\x00", 8));
  EXPECT_EQ(key.substr(8), std::string(reinterpret_cast<const char*>(v6.ipAddr.data()), 16));

  // One address on two interfaces is two hosts.
  EXPECT_NE(LocalDeviceHostKey(Ipv4Host(7, {10, 0, 0, 1})), LocalDeviceHostKey(Ipv4Host(9, {10, 0, 0, 1})));
}

TEST(LocalDeviceDetectionTest, HostKeysHashWithFnv1a64) {
  // FNV-1a 64 of no bytes is its offset basis; of "a" a published vector.
  const LocalDeviceHostKeyHash hash;
  EXPECT_EQ(hash(""), static_cast<std::size_t>(0xcbf29ce484222325ull));
  EXPECT_EQ(hash("a"), static_cast<std::size_t>(0xaf63dc4c8601ec8cull));
}

TEST(LocalDeviceDetectionTest, EnrichmentRecordsCopyTheHostAndNothingElse) {
  LocalDeviceDetection host = Ipv4Host(12, {192, 168, 1, 20});
  host.runId = 77;
  host.interfaceLuid = 0xABCDEF;
  host.hasMac = true;
  host.macAddr[0] = 0x52;
  host.macLength = 6;
  host.observedFromTraffic = true;
  host.source = "neighbor";
  host.reason = "statsSweep";
  host.evidenceLevel = 90;
  host.protocol = 6;
  host.remotePort = 443;
  host.isGateway = true;
  host.vendor = "Xen";
  host.metadata.push_back({"neighbor", "hostname", "x", 10});

  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'999));
  const LocalDeviceDetection d = MakeEnrichmentDetection(host, now, "icmp", 45);
  EXPECT_EQ(d.detectionTime, 1'700'000'000);
  EXPECT_EQ(d.source, "icmp");
  EXPECT_EQ(d.reason, "activeEnrichment");
  EXPECT_EQ(d.evidenceLevel, 45);
  EXPECT_TRUE(d.discoveredByProbe);
  EXPECT_TRUE(d.online);
  EXPECT_EQ(d.runId, 77);
  EXPECT_EQ(d.interfaceLuid, 0xABCDEFu);
  EXPECT_EQ(d.interfaceIndex, 12u);
  EXPECT_EQ(d.addressFamily, 4u);
  EXPECT_EQ(d.ipAddr, host.ipAddr);
  EXPECT_TRUE(d.hasMac);
  EXPECT_EQ(d.macAddr, host.macAddr);
  EXPECT_EQ(d.macLength, 6u);
  EXPECT_TRUE(d.observedFromTraffic);
  // What the host saw over another exchange is not this finding's.
  EXPECT_EQ(d.protocol, 0u);
  EXPECT_EQ(d.remotePort, 0u);
  EXPECT_FALSE(d.isGateway);
  EXPECT_TRUE(d.vendor.empty());
  EXPECT_TRUE(d.metadata.empty());
}

}  // namespace
}  // namespace quill
