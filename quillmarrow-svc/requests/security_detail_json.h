// The JSON pieces that the detail views of security events, discards and
// local devices share: the names known for an address, the address's
// hardware-address binding, the application involved and the device that
// holds the address. Keys are written in a fixed order; texts are escaped.
// The database readers' errors propagate; anything missing is written as
// null or empty, never as an error. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/ip_metadata_records.h"
#include "database/local_device_records.h"

namespace quill {

class AppDb;
class ServiceRuntime;

// At most this many names are shown for one address.
inline constexpr std::size_t kMaxShownIpNames = 20;
// How far a name may lie outside the window of the sighting it names.
inline constexpr std::int64_t kIpNameToleranceSeconds = 300;

// The rows of `rows` (in the database's best-first order) that name the
// address during [windowStart, windowEnd] give or take the tolerance, at
// most kMaxShownIpNames; rows without a name never count. A windowEnd of 0
// or less keeps every named row. The first one is the best name.
std::vector<IpMetadataEntry> SelectIpNames(const std::vector<IpMetadataEntry>& rows, std::int64_t windowStart,
                                           std::int64_t windowEnd);

// The names array's elements (without brackets) of one address (family 4 or
// 6; `address` holds 4 or 16 bytes), read from the database; empty text
// without names. `bestName`, when given, gets the first name shown (or is
// cleared).
std::string IpNamesToJson(AppDb& database, std::int32_t family, std::span<const std::uint8_t> address,
                          std::int64_t windowStart, std::int64_t windowEnd, std::string* bestName);

// The registry's vendor of a hardware address; empty when unknown.
std::string MacVendor(std::span<const std::uint8_t> mac);
// Bit 0x02 of the first byte; false without bytes.
bool IsLocallyAdministered(std::span<const std::uint8_t> mac);

// {"mac","macVendor","isGateway","isRouter","changeCount","firstSeen","lastSeen"}.
std::string AddressBindingToJson(const AddressBinding& binding);

// The identity's first member application with its firewall actions
// ("allow", "deny", "ask" or "auto" per direction), or "null" for an id
// below 1 or an identity without members.
std::string AppIdentityToJson(ServiceRuntime& runtime, std::int64_t appIdentityId);

// The firewall action's text: 1 "allow", 2 "deny", 3 "ask", else "auto".
std::string_view PolicyActionText(std::int32_t action);

// The device with its best address and hardware address, its primary
// identifier, and its identifiers, services, facts and addresses in the
// record's order.
std::string LocalDeviceToJson(const LocalDeviceDetail& device);

}  // namespace quill
