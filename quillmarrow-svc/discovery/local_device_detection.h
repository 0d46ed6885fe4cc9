// One observation of a local device, as discovery produces it and the
// database stores it, with the identifiers, services and metadata facts it
// carries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quill {

struct LocalDeviceIdentifier {
  std::string sourceProtocol;
  std::string identifierKey;
  std::string identifierValue;
  std::int32_t confidence = 0;
  bool isPrimary = false;

  friend bool operator==(const LocalDeviceIdentifier&, const LocalDeviceIdentifier&) = default;
};

struct LocalDeviceService {
  std::string source;
  std::string transport;
  std::int32_t port = 0;
  std::string serviceName;
  std::string state;
  std::string banner;
  std::int32_t evidenceLevel = 0;
};

struct LocalDeviceMetadataFact {
  std::string source;
  std::string key;
  std::string value;
  std::int32_t evidenceLevel = 0;
};

struct LocalDeviceDetection {
  std::int64_t runId = 0;          // above 0 when made by a stored discovery run
  std::int64_t detectionTime = 0;  // Unix seconds
  std::string source;
  std::string reason;
  std::int32_t evidenceLevel = 0;
  std::uint64_t interfaceLuid = 0;
  std::uint32_t interfaceIndex = 0;  // 0 when no interface is attached
  std::int32_t addressFamily = 0;    // 4 or 6
  std::array<std::uint8_t, 16> ipAddr{};
  bool hasMac = false;
  std::array<std::uint8_t, 32> macAddr{};
  std::uint32_t macLength = 0;
  std::int32_t protocol = 0;
  std::int32_t direction = 0;
  std::int32_t localPort = 0;
  std::int32_t remotePort = 0;
  std::uint64_t drvFlowId = 0;
  std::uint32_t drvAppIndex = 0;
  bool observedFromTraffic = false;
  bool discoveredByProbe = false;
  bool online = true;  // false: the observation does not show the device online
  bool confirmsAddressBinding = false;
  bool isRouter = false;
  bool isGateway = false;
  std::string vendor;
  std::vector<LocalDeviceIdentifier> identifiers;
  std::vector<LocalDeviceService> services;
  std::vector<LocalDeviceMetadataFact> metadata;
};

}  // namespace quill
