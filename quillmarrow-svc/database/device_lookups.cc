#include "database/device_lookups.h"

#include <sqlite3.h>

#include <algorithm>

#include "database/device_display_name.h"
#include "database/sqlite_access.h"

namespace quill {

const char kAddressBindingLookupSql[] =
    "SELECT macAddr, (?1 <> 0 AND interfaceIndex = ?1) AS exact, MAX(isRouter), MAX(isGateway), MIN(firstSeen), "
    "MAX(lastSeen), MAX(changeCount), MAX(candidateMacAddr IS NOT NULL AND length(candidateMacAddr) > 0), "
    "MAX(lastConfirmedTime) AS confirmed FROM localAddressBindings WHERE lastConfirmedTime > 0 AND "
    "addressFamily = ?2 AND ipAddr = ?3 AND (interfaceIndex = ?1 OR interfaceIndex = 0 OR ?1 = 0) "
    "GROUP BY macAddr, exact ORDER BY exact DESC, confirmed DESC LIMIT 2;";

const char kDeviceRefLookupSql[] =
    "SELECT a.deviceId, MAX(?4 IS NOT NULL AND a.macAddr = ?4 AND d.bestMacAddr = ?4) AS corroborated, "
    "MAX(?3 <> 0 AND a.interfaceIndex = ?3) AS exact, "
    "(d.bestMacAddr IS NOT NULL AND length(d.bestMacAddr) > 0) AS hasMac, MAX(a.lastSeen) AS seen "
    "FROM localDeviceAddresses a JOIN localDevices d ON d.id = a.deviceId WHERE d.status = 'live' AND "
    "a.addressFamily = ?1 AND a.ipAddr = ?2 AND (a.interfaceIndex = ?3 OR a.interfaceIndex = 0 OR ?3 = 0) AND "
    "(?4 IS NULL OR (a.macAddr = ?4 AND d.bestMacAddr = ?4)) GROUP BY a.deviceId "
    "ORDER BY corroborated DESC, exact DESC, hasMac DESC, seen DESC LIMIT 2;";

std::optional<AddressBinding> ResolveAddressBinding(Statement& query, std::uint32_t interfaceIndex,
                                                    std::int32_t addressFamily, const std::uint8_t* address,
                                                    std::size_t length, bool& ambiguous, const LookupErrors& errors) {
  ambiguous = false;
  query.Reset();
  query.BindInt64(1, interfaceIndex, u"Failed to bind binding interface");
  query.BindInt64(2, addressFamily, u"Failed to bind binding family");
  query.BindBlob(3, address, std::min<std::size_t>(length, 16));
  if (!query.Step(errors.first)) return std::nullopt;
  AddressBinding binding;
  binding.macLength = static_cast<std::uint32_t>(ReadBlobColumn32(query, 0, binding.macAddr));
  const bool firstExact = query.ColumnInt64(1) != 0;
  binding.isRouter = query.ColumnInt64(2) != 0;
  binding.isGateway = query.ColumnInt64(3) != 0;
  binding.firstSeen = query.ColumnInt64(4);
  binding.lastSeen = query.ColumnInt64(5);
  binding.changeCount = query.ColumnInt64(6);
  binding.hasCandidate = query.ColumnInt64(7) != 0;
  if (!query.Step(errors.second)) return binding;
  const bool secondExact = query.ColumnInt64(1) != 0;
  if (interfaceIndex != 0 && firstExact != secondExact) return binding;
  ambiguous = true;
  return std::nullopt;
}

std::optional<DeviceRef> ResolveDeviceRef(Statement& query, std::int32_t addressFamily, const std::uint8_t* address,
                                          std::size_t length, std::uint32_t interfaceIndex, const std::uint8_t* mac,
                                          std::size_t macLength, const LookupErrors& errors) {
  query.Reset();
  query.BindInt64(1, addressFamily, u"Failed to bind device ref family");
  query.BindBlob(2, address, std::min<std::size_t>(length, 16));
  query.BindInt64(3, interfaceIndex, u"Failed to bind device ref interface");
  if (mac != nullptr && macLength > 0) {
    query.BindBlob(4, mac, std::min<std::size_t>(macLength, 32));
  } else {
    query.BindNull(4, u"Failed to bind device ref null MAC");
  }
  if (!query.Step(errors.first)) return std::nullopt;
  const std::int64_t first = query.ColumnInt64(0);
  const bool firstCorroborated = query.ColumnInt64(1) != 0;
  const bool firstExact = query.ColumnInt64(2) != 0;
  bool answers = true;
  if (query.Step(errors.second)) {
    const bool secondCorroborated = query.ColumnInt64(1) != 0;
    const bool secondExact = query.ColumnInt64(2) != 0;
    answers = firstCorroborated ? !secondCorroborated : interfaceIndex != 0 && firstExact != secondExact;
  }
  if (!answers) return std::nullopt;
  query.Reset();  // done with this device's rows before its texts are read
  return DeviceRef{first, ReadDeviceTexts(query.db(), first).displayName};
}

}  // namespace quill
