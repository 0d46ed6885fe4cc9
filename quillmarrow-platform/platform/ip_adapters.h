// The adapter and address table of the machine (GetAdaptersAddresses):
// adapters in the system's order with their interface type, operational
// state and unicast, anycast, multicast and DNS server addresses.
//
// Simulated: the table is held in memory. Tests install one with
// ScopedAdapterTable; in a process of the simulated machine (QUILL_HOST_SOCKET
// set, no table installed) it is quillhost's, followed over the socket
// (platform/ip_adapters_host.h). Without one the machine has no adapters
// (ERROR_NO_DATA).
//
// The call keeps the platform's buffer protocol: the caller names the size of
// its buffer in bytes, and a table that needs more is refused with
// ERROR_BUFFER_OVERFLOW and the size it needs, computed as the platform lays
// the records out (kAdapterRecordSize per adapter plus its name strings,
// kAddressRecordSize per address plus its socket address).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

// Address families, with the socket API's values on the platform (named so
// as not to meet the host's AF_* macros).
inline constexpr std::uint16_t kAfUnspec = 0;
inline constexpr std::uint16_t kAfInet = 2;
inline constexpr std::uint16_t kAfInet6 = 23;

// GetAdaptersAddresses flags.
inline constexpr std::uint32_t GAA_FLAG_SKIP_UNICAST = 0x0001;
inline constexpr std::uint32_t GAA_FLAG_SKIP_ANYCAST = 0x0002;
inline constexpr std::uint32_t GAA_FLAG_SKIP_MULTICAST = 0x0004;
inline constexpr std::uint32_t GAA_FLAG_SKIP_DNS_SERVER = 0x0008;
inline constexpr std::uint32_t GAA_FLAG_SKIP_FRIENDLY_NAME = 0x0020;
inline constexpr std::uint32_t GAA_FLAG_INCLUDE_GATEWAYS = 0x0080;

// Interface types (IANA ifType).
inline constexpr std::uint32_t IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr std::uint32_t IF_TYPE_SOFTWARE_LOOPBACK = 24;
inline constexpr std::uint32_t IF_TYPE_IEEE80211 = 71;
inline constexpr std::uint32_t IF_TYPE_TUNNEL = 131;

enum class IfOperStatus : std::uint32_t {
  Up = 1,
  Down = 2,
  Testing = 3,
  Unknown = 4,
  Dormant = 5,
  NotPresent = 6,
  LowerLayerDown = 7,
};

struct AdapterAddress {
  std::uint16_t family = kAfInet;       // kAfInet or kAfInet6
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 in the first four
  std::uint8_t onLinkPrefixLength = 0;  // unicast addresses only
  std::uint16_t port = 0;               // DNS servers only: the UDP port, 0 for 53
};

struct AdapterAddresses {
  std::uint32_t ifIndex = 0;
  std::uint64_t luid = 0;      // the interface LUID
  std::string adapterName;     // "{GUID}"
  std::u16string friendlyName;  // empty when skipped
  std::uint32_t ifType = IF_TYPE_ETHERNET_CSMACD;
  IfOperStatus operStatus = IfOperStatus::Up;
  std::vector<AdapterAddress> unicast;
  std::vector<AdapterAddress> anycast;
  std::vector<AdapterAddress> multicast;
  std::vector<AdapterAddress> dnsServers;
  std::vector<AdapterAddress> gateways;  // only with GAA_FLAG_INCLUDE_GATEWAYS
};

inline constexpr std::uint32_t kAdapterRecordSize = 448;
inline constexpr std::uint32_t kAddressRecordSize = 48;

// GetAdaptersAddresses(family, flags, nullptr, buffer, &size). `family` is
// kAfUnspec (both), kAfInet or kAfInet6; addresses of the other family are
// left out, and the lists and names the flags skip come back empty. Results:
// ERROR_SUCCESS with *adapters filled (*bufferSize unchanged);
// ERROR_BUFFER_OVERFLOW with *bufferSize set to the size needed and
// *adapters empty; ERROR_NO_DATA when the machine has no adapters;
// ERROR_INVALID_PARAMETER for another family; or the error an installed
// fault gives (ScopedAdapterTable::FailNext). Any thread.
Win32Error GetAdaptersAddresses(std::uint16_t family, std::uint32_t flags, std::uint32_t* bufferSize,
                                std::vector<AdapterAddresses>* adapters);

// Installs an adapter table for the lifetime of the object and restores the
// previous one after. For tests (and the simulated machine's set-up).
class ScopedAdapterTable {
 public:
  explicit ScopedAdapterTable(std::vector<AdapterAddresses> adapters);
  ~ScopedAdapterTable();
  ScopedAdapterTable(const ScopedAdapterTable&) = delete;
  ScopedAdapterTable& operator=(const ScopedAdapterTable&) = delete;

  // Replaces the installed table (as an adapter coming or going would).
  void Replace(std::vector<AdapterAddresses> adapters);
  // The next `count` calls fail with `error` before looking at the table.
  void FailNext(Win32Error error, std::uint32_t count = 1);
  // Calls made while this table was installed, and the last one's flags and family.
  std::uint32_t Calls() const;
  std::uint32_t LastFlags() const;
  std::uint16_t LastFamily() const;

  // The table and its call record; opaque.
  struct State;

 private:
  std::unique_ptr<State> state_;
  State* previous_;
};

}  // namespace quill::platform
