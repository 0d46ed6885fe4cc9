// The readers of the local-device inventory: counts, the list of live
// devices, one device in detail, the newest discovery run and the confirmed
// hardware address of an address. A failed read raises rather than show a
// short list as the whole inventory.
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "database/app_db.h"
#include "database/device_display_name.h"
#include "database/device_lookups.h"
#include "database/sqlite_access.h"

namespace quill {

namespace {

constexpr std::int64_t kOnlineSeconds = 600;

constexpr char kSummaryColumns[] =
    "d.id, d.firstSeen, d.lastSeen, d.confidenceScore, d.status, d.lastOnlineTime, d.bestName, d.bestType, "
    "d.bestVendor, d.bestIpAddr, d.bestMacAddr, d.primaryInterfaceIndex";
constexpr int kSummaryColumnCount = 12;

void ReadSummary(sqlite3* db, const Statement& row, std::int64_t now, LocalDeviceSummary& d) {
  d.id = row.ColumnInt64(0);
  d.firstSeen = row.ColumnInt64(1);
  d.lastSeen = row.ColumnInt64(2);
  d.confidenceScore = static_cast<std::int32_t>(row.ColumnInt64(3));
  d.status = row.ColumnUtf8(4);
  d.isOnline = row.ColumnInt64(5) >= now - kOnlineSeconds;
  d.bestName = row.ColumnUtf8(6);
  d.bestType = row.ColumnUtf8(7);
  d.bestVendor = row.ColumnUtf8(8);
  d.bestIpLength = static_cast<std::uint32_t>(ReadBlobColumn16(row, 9, d.bestIpAddr));
  d.bestMacLength = static_cast<std::uint32_t>(ReadBlobColumn32(row, 10, d.bestMacAddr));
  d.primaryInterfaceIndex = static_cast<std::uint32_t>(row.ColumnInt64(11));
  DeviceTexts texts = ReadDeviceTexts(db, d.id);
  d.displayName = std::move(texts.displayName);
  d.bestModel = std::move(texts.model);
  d.bestManufacturer = std::move(texts.manufacturer);
}

// Binds the device id as ?1 and hands each row on.
template <typename Row>
void EachDeviceRow(sqlite3* db, const char* sql, std::int64_t id, std::u16string_view prepareError,
                   std::u16string_view bindError, Row row) {
  Statement query(db, sql, prepareError);
  query.BindInt64(1, id, bindError);
  while (query.Step(prepareError)) row(query);
}

}  // namespace

LocalDeviceCounts AppDb::GetLocalDeviceCounts(std::int64_t now, std::int64_t newSince) {
  std::lock_guard lock(mutex_);
  LocalDeviceCounts counts;
  if (db_ == nullptr) return counts;
  Statement query(db_,
                  "SELECT COUNT(*), COALESCE(SUM(lastOnlineTime >= ?1), 0), COALESCE(SUM(firstSeen >= ?2), 0), "
                  "COALESCE(SUM(descriptiveStale = 1), 0) FROM localDevices WHERE status = 'live';",
                  u"Failed to prepare local-device counts");
  query.BindInt64(1, now - kOnlineSeconds, u"Failed to bind local-device counts");
  query.BindInt64(2, newSince, u"Failed to bind local-device counts");
  if (query.Step(u"Failed to read local-device counts")) {
    counts = {query.ColumnInt64(0), query.ColumnInt64(1), query.ColumnInt64(2), query.ColumnInt64(3)};
  }
  return counts;
}

std::vector<LocalDeviceRecord> AppDb::ListLocalDevices(std::int64_t now, std::int32_t limit) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  // Gateway and router flags come from the confirmed bindings of the best
  // address on the primary interface (any interface when it is unknown).
  Statement list(db_,
                 std::string("SELECT ") + kSummaryColumns +
                     ", (SELECT COALESCE(MAX(b.isGateway), 0) FROM localAddressBindings b WHERE "
                     "b.lastConfirmedTime > 0 AND b.ipAddr = d.bestIpAddr AND (d.primaryInterfaceIndex = 0 OR "
                     "b.interfaceIndex = d.primaryInterfaceIndex)), "
                     "(SELECT COALESCE(MAX(b.isRouter), 0) FROM localAddressBindings b WHERE "
                     "b.lastConfirmedTime > 0 AND b.ipAddr = d.bestIpAddr AND (d.primaryInterfaceIndex = 0 OR "
                     "b.interfaceIndex = d.primaryInterfaceIndex)), "
                     "(SELECT COUNT(DISTINCT a.ipAddr) FROM localDeviceAddresses a WHERE a.deviceId = d.id), "
                     "(SELECT COUNT(*) FROM (SELECT 1 FROM localDeviceServices s WHERE s.deviceId = d.id "
                     "GROUP BY s.transport, s.port)) "
                     "FROM localDevices d WHERE d.status = 'live' ORDER BY d.lastSeen DESC, d.id DESC LIMIT ?1;",
                 u"Failed to prepare local-device list");
  list.BindInt64(1, std::clamp(limit, 1, 2000), u"Failed to bind local-device list limit");
  std::vector<LocalDeviceRecord> devices;
  while (list.Step(u"Failed to read local-device list")) {
    LocalDeviceRecord device;
    ReadSummary(db_, list, now, device);
    device.isGateway = list.ColumnInt64(kSummaryColumnCount) != 0;
    device.isRouter = list.ColumnInt64(kSummaryColumnCount + 1) != 0;
    device.ipCount = list.ColumnInt64(kSummaryColumnCount + 2);
    device.serviceCount = list.ColumnInt64(kSummaryColumnCount + 3);
    devices.push_back(std::move(device));
  }
  return devices;
}

std::optional<LocalDeviceDetail> AppDb::GetLocalDeviceDetail(std::int64_t id, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || id < 1) return std::nullopt;
  LocalDeviceDetail detail;
  {
    Statement device(db_,
                     std::string("SELECT ") + kSummaryColumns +
                         ", d.primaryIdentifierSource, d.primaryIdentifierKey, d.primaryIdentifierValue "
                         "FROM localDevices d WHERE d.id = ?1;",
                     u"Failed to prepare device detail");
    device.BindInt64(1, id, u"Failed to bind device id");
    if (!device.Step(u"Failed to prepare device detail")) return std::nullopt;
    ReadSummary(db_, device, now, detail);
    detail.primaryIdentifierSource = device.ColumnUtf8(kSummaryColumnCount);
    detail.primaryIdentifierKey = device.ColumnUtf8(kSummaryColumnCount + 1);
    detail.primaryIdentifierValue = device.ColumnUtf8(kSummaryColumnCount + 2);
  }
  EachDeviceRow(db_,
                "SELECT sourceProtocol, identifierKey, identifierValue, firstSeen, lastSeen, confidence, isPrimary "
                "FROM localDeviceIdentifiers WHERE deviceId = ?1 ORDER BY isPrimary DESC, lastSeen DESC, id DESC "
                "LIMIT 50;",
                id, u"Failed to prepare device identifiers", u"Failed to bind device id for identifiers",
                [&](const Statement& r) {
                  detail.identifiers.push_back({r.ColumnUtf8(0), r.ColumnUtf8(1), r.ColumnUtf8(2), r.ColumnInt64(3),
                                                r.ColumnInt64(4), static_cast<std::int32_t>(r.ColumnInt64(5)),
                                                r.ColumnInt64(6) != 0});
                });
  EachDeviceRow(db_,
                "SELECT transport, port, MAX(COALESCE(serviceName, '')), MAX(state), MAX(COALESCE(banner, '')), "
                "MAX(source), MIN(firstSeen), MAX(lastSeen) AS newest FROM localDeviceServices WHERE deviceId = ?1 "
                "GROUP BY transport, port ORDER BY newest DESC LIMIT 50;",
                id, u"Failed to prepare device services", u"Failed to bind device id for services",
                [&](const Statement& r) {
                  detail.services.push_back({r.ColumnUtf8(0), static_cast<std::int32_t>(r.ColumnInt64(1)),
                                             r.ColumnUtf8(2), r.ColumnUtf8(3), r.ColumnUtf8(4), r.ColumnUtf8(5),
                                             r.ColumnInt64(6), r.ColumnInt64(7)});
                });
  EachDeviceRow(db_,
                "SELECT source, key, value, MAX(evidenceLevel), MAX(createdTime) AS newest FROM localDeviceMetadata "
                "WHERE deviceId = ?1 GROUP BY source, key, value ORDER BY newest DESC LIMIT 50;",
                id, u"Failed to prepare device metadata", u"Failed to bind device id for metadata",
                [&](const Statement& r) {
                  detail.metadata.push_back(
                      {r.ColumnUtf8(0), r.ColumnUtf8(1), r.ColumnUtf8(2), static_cast<std::int32_t>(r.ColumnInt64(3))});
                });
  // The hardware address and source of a group come from its newest row.
  EachDeviceRow(db_,
                "SELECT a.addressFamily, a.ipAddr, (SELECT n.macAddr FROM localDeviceAddresses n WHERE "
                "n.deviceId = a.deviceId AND n.addressFamily = a.addressFamily AND n.ipAddr = a.ipAddr ORDER BY "
                "n.lastSeen DESC, n.id DESC LIMIT 1), (SELECT n.source FROM localDeviceAddresses n WHERE "
                "n.deviceId = a.deviceId AND n.addressFamily = a.addressFamily AND n.ipAddr = a.ipAddr ORDER BY "
                "n.lastSeen DESC, n.id DESC LIMIT 1), MIN(a.firstSeen), MAX(a.lastSeen) AS newest "
                "FROM localDeviceAddresses a WHERE a.deviceId = ?1 GROUP BY a.addressFamily, a.ipAddr "
                "ORDER BY newest DESC LIMIT 25;",
                id, u"Failed to prepare device addresses", u"Failed to bind device id for addresses",
                [&](const Statement& r) {
                  LocalDeviceAddressRecord address;
                  address.addressFamily = static_cast<std::int32_t>(r.ColumnInt64(0));
                  address.ipLength = static_cast<std::uint32_t>(ReadBlobColumn16(r, 1, address.ipAddr));
                  address.macLength = static_cast<std::uint32_t>(ReadBlobColumn32(r, 2, address.macAddr));
                  address.source = r.ColumnUtf8(3);
                  address.firstSeen = r.ColumnInt64(4);
                  address.lastSeen = r.ColumnInt64(5);
                  detail.addresses.push_back(address);
                });
  return detail;
}

std::optional<LocalDiscoveryRun> AppDb::GetLatestLocalDiscoveryRun() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return std::nullopt;
  Statement query(db_,
                  "SELECT id, mode, reason, status, queuedTime, startedTime, completedTime, startAddress, endAddress, "
                  "maxHosts, probeTimeoutMs, overallTimeoutSeconds, seedCount, candidateHostCount, detectionCount, "
                  "serviceCount, metadataCount, errorMessage FROM localDiscoveryRuns ORDER BY id DESC LIMIT 1;",
                  u"Failed to prepare latest local discovery run");
  if (!query.Step(u"Failed to read latest local discovery run")) return std::nullopt;
  LocalDiscoveryRun run;
  run.id = query.ColumnInt64(0);
  run.mode = query.ColumnUtf8(1);
  run.reason = query.ColumnUtf8(2);
  run.status = query.ColumnUtf8(3);
  run.queuedTime = query.ColumnInt64(4);
  run.startedTime = query.ColumnInt64(5);
  run.completedTime = query.ColumnInt64(6);
  run.startAddress = query.ColumnUtf8(7);
  run.endAddress = query.ColumnUtf8(8);
  std::int32_t* counts[] = {&run.maxHosts,       &run.probeTimeoutMs, &run.overallTimeoutSeconds, &run.seedCount,
                            &run.candidateHostCount, &run.detectionCount, &run.serviceCount,     &run.metadataCount};
  for (int i = 0; i < 8; ++i) *counts[i] = static_cast<std::int32_t>(query.ColumnInt64(9 + i));
  run.errorMessage = query.ColumnUtf8(17);
  return run;
}

std::optional<AddressBinding> AppDb::LookupAddressBinding(std::uint32_t interfaceIndex, std::int32_t addressFamily,
                                                          const std::uint8_t* address, std::size_t length,
                                                          bool& ambiguous) {
  std::lock_guard lock(mutex_);
  ambiguous = false;
  if (db_ == nullptr || address == nullptr || length == 0) return std::nullopt;
  Statement query(db_, kAddressBindingLookupSql, u"Failed to prepare address binding lookup");
  return ResolveAddressBinding(query, interfaceIndex, addressFamily, address, length, ambiguous,
                               {u"Failed to query address binding lookup", u"Failed to query address binding ambiguity"});
}

}  // namespace quill
