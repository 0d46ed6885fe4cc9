// The local-device inventory as its readers return it: counts, the device
// list, one device in detail, and the confirmed hardware address of an
// address. A NULL text reads as empty; blobs are cut to their field.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill {

struct LocalDeviceCounts {
  std::int64_t totalCount = 0;
  std::int64_t onlineCount = 0;
  std::int64_t newCount = 0;
  std::int64_t staleDescriptiveCount = 0;
};

// The columns the list and the detail share.
struct LocalDeviceSummary {
  std::int64_t id = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int32_t confidenceScore = 0;
  std::string status;
  bool isOnline = false;  // online within the last 600 s
  std::string displayName;
  std::string bestName;
  std::string bestType;
  std::string bestVendor;
  std::string bestManufacturer;  // the derived manufacturer
  std::string bestModel;         // the derived model
  std::array<std::uint8_t, 16> bestIpAddr{};
  std::uint32_t bestIpLength = 0;
  std::array<std::uint8_t, 32> bestMacAddr{};
  std::uint32_t bestMacLength = 0;
  std::uint32_t primaryInterfaceIndex = 0;
};

struct LocalDeviceRecord : LocalDeviceSummary {
  bool isGateway = false;
  bool isRouter = false;
  std::int64_t ipCount = 0;
  std::int64_t serviceCount = 0;
};

struct LocalDeviceIdentifierRecord {
  std::string sourceProtocol;
  std::string identifierKey;
  std::string identifierValue;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int32_t confidence = 0;
  bool isPrimary = false;
};

struct LocalDeviceServiceRecord {
  std::string transport;
  std::int32_t port = 0;
  std::string serviceName;
  std::string state;
  std::string banner;
  std::string source;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

struct LocalDeviceMetadataRecord {
  std::string source;
  std::string key;
  std::string value;
  std::int32_t evidenceLevel = 0;
};

struct LocalDeviceAddressRecord {
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> ipAddr{};
  std::uint32_t ipLength = 0;
  std::array<std::uint8_t, 32> macAddr{};
  std::uint32_t macLength = 0;
  std::string source;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

struct LocalDeviceDetail : LocalDeviceSummary {
  std::string primaryIdentifierSource;
  std::string primaryIdentifierKey;
  std::string primaryIdentifierValue;
  std::vector<LocalDeviceIdentifierRecord> identifiers;  // at most 50
  std::vector<LocalDeviceServiceRecord> services;        // at most 50
  std::vector<LocalDeviceMetadataRecord> metadata;       // at most 50
  std::vector<LocalDeviceAddressRecord> addresses;       // at most 25
};

struct AddressBinding {
  std::array<std::uint8_t, 32> macAddr{};
  std::uint32_t macLength = 0;
  bool isRouter = false;
  bool isGateway = false;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::int64_t changeCount = 0;
  bool hasCandidate = false;
};

// The live device that answers for an address, by its display name.
struct DeviceRef {
  std::int64_t deviceId = 0;
  std::string displayName;
};

// One source of a probe to name: its address, the hardware address seen
// with it (length 0: none), and whether its device is wanted too.
struct ProbeSource {
  std::uint32_t interfaceIndex = 0;
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> address{};
  std::uint32_t addressLength = 0;
  std::array<std::uint8_t, 32> macAddr{};
  std::uint32_t macLength = 0;
  bool wantsDevice = false;
};

struct ProbeSourceRef {
  std::array<std::uint8_t, 32> macAddr{};
  std::uint32_t macLength = 0;  // 0: none known
  std::optional<DeviceRef> device;
};

// What a device prune or an alias reconciliation did.
struct LocalDevicePruneStats {
  std::int64_t merged = 0;
  std::int64_t deleted = 0;
  std::int64_t detectionsMoved = 0;
  std::int64_t detectionsDeleted = 0;
  std::int64_t addressesMoved = 0;
  std::int64_t rowsDeleted = 0;
  std::int64_t securityEventsMoved = 0;

  LocalDevicePruneStats& operator+=(const LocalDevicePruneStats& other) {
    merged += other.merged;
    deleted += other.deleted;
    detectionsMoved += other.detectionsMoved;
    detectionsDeleted += other.detectionsDeleted;
    addressesMoved += other.addressesMoved;
    rowsDeleted += other.rowsDeleted;
    securityEventsMoved += other.securityEventsMoved;
    return *this;
  }
};

// One of this computer's own addresses, which the prune does not keep as a
// device of its own. IPv4 in the first four bytes, the rest zero.
struct OwnDeviceAddress {
  std::uint32_t interfaceIndex = 0;
  std::int32_t addressFamily = 0;
  std::array<std::uint8_t, 16> address{};

  friend bool operator==(const OwnDeviceAddress&, const OwnDeviceAddress&) = default;
};

struct AppRef {
  std::string displayName;
  std::string iconToken;
};

}  // namespace quill
