// Names for addresses and program paths in other views: the live local
// device that owns an address (alone or in a batch), the hardware address
// and device of probe sources, and the application registered for a path.
#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "database/app_db.h"
#include "database/device_display_name.h"
#include "database/device_lookups.h"
#include "database/sqlite_access.h"

namespace quill {

std::optional<DeviceRef> AppDb::LookupDeviceRef(std::int32_t addressFamily, const std::uint8_t* address,
                                                std::size_t length, std::uint32_t interfaceIndex,
                                                const std::uint8_t* mac, std::size_t macLength) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || address == nullptr || length == 0) return std::nullopt;
  Statement query(db_, kDeviceRefLookupSql, u"Failed to prepare device ref lookup");
  return ResolveDeviceRef(query, addressFamily, address, length, interfaceIndex, mac, macLength,
                          {u"Failed to query device ref lookup", u"Failed to query device ref ambiguity"});
}

std::unordered_map<IpAddressKey, DeviceRef, IpAddressKeyHasher> AppDb::LookupDeviceRefs(
    const std::vector<IpAddressKey>& keys) {
  std::lock_guard lock(mutex_);
  std::unordered_map<IpAddressKey, DeviceRef, IpAddressKeyHasher> refs;
  if (db_ == nullptr || keys.empty()) return refs;
  Statement query(db_,
                  "SELECT a.deviceId FROM localDeviceAddresses a JOIN localDevices d ON d.id = a.deviceId "
                  "WHERE d.status = 'live' AND a.addressFamily = ?1 AND a.ipAddr = ?2 "
                  "ORDER BY (d.bestMacAddr IS NOT NULL AND length(d.bestMacAddr) > 0) DESC, a.lastSeen DESC LIMIT 1;",
                  u"Failed to prepare batched device ref lookup");
  for (const IpAddressKey& key : keys) {
    if (refs.contains(key)) continue;
    query.Reset();
    query.BindInt64(1, key.addressFamily, u"Failed to bind batched device ref family");
    query.BindBlob(2, key.address.data(), AddressLength(key.addressFamily));
    if (!query.Step(u"Failed to prepare batched device ref lookup")) continue;
    const std::int64_t deviceId = query.ColumnInt64(0);
    query.Reset();
    refs.emplace(key, DeviceRef{deviceId, ReadDeviceTexts(db_, deviceId).displayName});
  }
  return refs;
}

std::vector<ProbeSourceRef> AppDb::LookupProbeSourceRefs(const std::vector<ProbeSource>& sources) {
  std::lock_guard lock(mutex_);
  std::vector<ProbeSourceRef> refs(sources.size());
  if (db_ == nullptr) return refs;
  std::unique_ptr<Statement> bindings;
  std::unique_ptr<Statement> devices;
  const auto needsBinding = [](const ProbeSource& s) { return s.macLength == 0; };
  if (std::any_of(sources.begin(), sources.end(), needsBinding)) {
    bindings = std::make_unique<Statement>(db_, kAddressBindingLookupSql,
                                           u"Failed to prepare batched probe-source binding lookup");
  }
  if (std::any_of(sources.begin(), sources.end(), [](const ProbeSource& s) { return s.wantsDevice; })) {
    devices = std::make_unique<Statement>(db_, kDeviceRefLookupSql, u"Failed to prepare batched probe-source device lookup");
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ProbeSource& source = sources[i];
    ProbeSourceRef& ref = refs[i];
    if (source.addressLength == 0 || source.addressLength > 16 || source.macLength > 32) continue;
    bool ambiguous = false;
    if (source.macLength > 0) {
      ref.macAddr = source.macAddr;
      ref.macLength = source.macLength;
    } else if (const std::optional<AddressBinding> binding = ResolveAddressBinding(
                   *bindings, source.interfaceIndex, source.addressFamily, source.address.data(), source.addressLength,
                   ambiguous,
                   {u"Failed to query batched probe-source binding", u"Failed to query batched probe-source binding ambiguity"});
               binding && binding->changeCount == 0 && !binding->hasCandidate) {
      // Only a binding that never changed names the source's hardware.
      ref.macAddr = binding->macAddr;
      ref.macLength = binding->macLength;
    }
    if (!source.wantsDevice || (source.macLength == 0 && source.interfaceIndex == 0 && ambiguous)) continue;
    ref.device = ResolveDeviceRef(*devices, source.addressFamily, source.address.data(), source.addressLength,
                                  source.interfaceIndex, ref.macLength > 0 ? ref.macAddr.data() : nullptr,
                                  ref.macLength,
                                  {u"Failed to query batched probe-source device",
                                   u"Failed to query batched probe-source device ambiguity"});
  }
  return refs;
}

std::optional<AppRef> AppDb::LookupAppRef(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || path.empty()) return std::nullopt;
  Statement query(db_,
                  "SELECT COALESCE(m.displayName, ''), COALESCE(m.iconToken, '') FROM apps a JOIN appMetadata m "
                  "ON m.appId = a.id WHERE a.path = ?1 COLLATE NOCASE ORDER BY a.updatedTime DESC LIMIT 1;",
                  u"Failed to prepare app ref lookup");
  query.BindUtf8Text(1, path);
  if (!query.Step(u"Failed to prepare app ref lookup")) return std::nullopt;
  return AppRef{query.ColumnUtf8(0), query.ColumnUtf8(1)};
}

}  // namespace quill
