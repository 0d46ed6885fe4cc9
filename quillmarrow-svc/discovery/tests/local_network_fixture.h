// A small vocabulary for the active-discovery tests on the in-process
// simulated network: devices, known hosts, NBNS answers written from RFC
// 1002's tables, and what each device received.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/local_device_detection.h"
#include "platform/hex.h"
#include "platform/local_network.h"
#include "platform/sockets.h"

namespace quill::testing {

using platform::AnswerIdCopy;
using platform::Ipv4Address;
using platform::LocalDevice;
using platform::LocalTcpPortState;
using platform::LocalUdpAnswer;

inline LocalDevice Device(Ipv4Address address) {
  LocalDevice device;
  device.address = address;
  return device;
}

// A known host as the passive sources report it.
inline LocalDeviceDetection KnownHost(Ipv4Address address, std::uint32_t interfaceIndex = 7) {
  LocalDeviceDetection host;
  host.runId = 3;
  host.source = "neighbor";
  host.addressFamily = 4;
  host.interfaceIndex = interfaceIndex;
  for (std::size_t i = 0; i < 4; ++i) host.ipAddr[i] = address[i];
  return host;
}

// One NetBIOS name entry of a node status answer.
struct NbnsName {
  std::string name;  // up to 15 bytes, padded with spaces
  std::uint8_t suffix = 0x20;
  bool group = false;
};

// A node status answer (id 0, which the network replaces with the query's)
// whose owner name is the 34-byte encoded wildcard, with the given names
// and 46 bytes of statistics.
inline std::vector<std::uint8_t> NbnsNodeStatusAnswer(const std::vector<NbnsName>& names) {
  std::vector<std::uint8_t> bytes = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x20, 'C', 'K'};
  bytes.insert(bytes.end(), 30, 'A');
  bytes.push_back(0);
  const std::size_t dataLength = 1 + names.size() * 18 + 46;
  bytes.insert(bytes.end(), {0, 0x21, 0, 1, 0, 0, 0, 0, static_cast<std::uint8_t>(dataLength >> 8),
                             static_cast<std::uint8_t>(dataLength)});
  bytes.push_back(static_cast<std::uint8_t>(names.size()));
  for (const NbnsName& entry : names) {
    std::string padded = entry.name;
    padded.resize(15, ' ');
    bytes.insert(bytes.end(), padded.begin(), padded.end());
    bytes.push_back(entry.suffix);
    bytes.push_back(entry.group ? 0x84 : 0x04);
    bytes.push_back(0);
  }
  bytes.insert(bytes.end(), 46, 0);
  return bytes;
}

inline LocalUdpAnswer EchoedId(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay = {}) {
  return LocalUdpAnswer{std::move(bytes), AnswerIdCopy::Dns, delay};
}

// What reached one device: its "received" entries of `transport`.
inline std::vector<nlohmann::json> ReceivedBy(const platform::LocalNetwork& network, std::string_view address,
                                              std::string_view transport) {
  std::vector<nlohmann::json> arrivals;
  const nlohmann::json received = network.Received();
  for (const nlohmann::json& device : received["devices"]) {
    if (device["address"] != address) continue;
    for (const nlohmann::json& arrival : device["received"]) {
      if (arrival["transport"] == transport) arrivals.push_back(arrival);
    }
  }
  return arrivals;
}

inline std::vector<std::uint8_t> ArrivalBytes(const nlohmann::json& arrival) {
  return platform::BytesFromHex(arrival["bytes"].get<std::string>()).value_or(std::vector<std::uint8_t>{});
}

class LocalNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(platform::EnsureWinsockStarted(), 0); }

  platform::LocalNetwork& Install(std::vector<LocalDevice> devices) {
    network_.reset();  // one network at a time
    network_ = std::make_unique<platform::ScopedLocalNetwork>(std::move(devices));
    return network_->Network();
  }

  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));

 private:
  std::unique_ptr<platform::ScopedLocalNetwork> network_;
};

}  // namespace quill::testing
