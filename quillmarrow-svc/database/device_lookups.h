// The two address lookups that several device readers share: the confirmed
// binding of an address, and the one live device that owns it. Each runs on
// a statement prepared from the text here, so a batch prepares it once.
// Used under the AppDb lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "database/local_device_records.h"

namespace quill {

class Statement;

// ?1 interface (0: any), ?2 family, ?3 address.
extern const char kAddressBindingLookupSql[];
// ?1 family, ?2 address, ?3 interface (0: any), ?4 hardware address or NULL.
extern const char kDeviceRefLookupSql[];

struct LookupErrors {
  std::u16string_view first;   // the first step fails
  std::u16string_view second;  // the ambiguity step fails
};

// Confirmed rows on the interface, on interface 0, or anywhere for 0,
// grouped by hardware address and exactness. Two groups that the exact
// interface does not tell apart set `ambiguous` and give no value.
std::optional<AddressBinding> ResolveAddressBinding(Statement& query, std::uint32_t interfaceIndex,
                                                    std::int32_t addressFamily, const std::uint8_t* address,
                                                    std::size_t length, bool& ambiguous, const LookupErrors& errors);

// The live device at the address: with a hardware address, only one whose
// row and best hardware address both carry it. No value when none or two
// answer.
std::optional<DeviceRef> ResolveDeviceRef(Statement& query, std::int32_t addressFamily, const std::uint8_t* address,
                                          std::size_t length, std::uint32_t interfaceIndex, const std::uint8_t* mac,
                                          std::size_t macLength, const LookupErrors& errors);

}  // namespace quill
