// Merging one device into another: every row of the source moves to the
// target (current-state rows fold into the target's on their unique keys)
// and the source row is deleted. Runs inside the caller's transaction.
#include <fmt/format.h>

#include "database/app_db.h"
#include "database/sqlite_access.h"

namespace quill {

namespace {

// {0} source id, {1} target id.
constexpr char kMergeScript[] =
    "UPDATE localDeviceDetections SET deviceId = {1} WHERE deviceId = {0};"
    "UPDATE localSecurityEvents SET deviceId = {1} WHERE deviceId = {0};"
    "INSERT INTO localDeviceAddresses(deviceId, detectionId, runId, firstSeen, lastSeen, source, reason, "
    "evidenceLevel, interfaceLuid, interfaceIndex, addressFamily, ipAddr, macAddr, observedFromTraffic, "
    "discoveredByProbe, active) SELECT {1}, detectionId, runId, firstSeen, lastSeen, source, reason, evidenceLevel, "
    "interfaceLuid, interfaceIndex, addressFamily, ipAddr, macAddr, observedFromTraffic, discoveredByProbe, active "
    "FROM localDeviceAddresses WHERE deviceId = {0} AND true "
    "ON CONFLICT(deviceId, addressFamily, ipAddr, interfaceIndex) DO UPDATE SET "
    "detectionId = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.detectionId ELSE detectionId END, "
    "runId = CASE WHEN excluded.lastSeen >= lastSeen THEN COALESCE(excluded.runId, runId) ELSE runId END, "
    "source = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.source ELSE source END, "
    "reason = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.reason ELSE reason END, "
    "interfaceLuid = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.interfaceLuid ELSE interfaceLuid END, "
    "firstSeen = MIN(firstSeen, excluded.firstSeen), lastSeen = MAX(lastSeen, excluded.lastSeen), "
    "evidenceLevel = MAX(evidenceLevel, excluded.evidenceLevel), macAddr = COALESCE(excluded.macAddr, macAddr), "
    "observedFromTraffic = MAX(observedFromTraffic, excluded.observedFromTraffic), "
    "discoveredByProbe = MAX(discoveredByProbe, excluded.discoveredByProbe), active = MAX(active, excluded.active);"
    "UPDATE localDeviceMetadata SET addressId = (SELECT t.id FROM localDeviceAddresses o JOIN localDeviceAddresses t "
    "ON t.deviceId = {1} AND t.addressFamily = o.addressFamily AND t.ipAddr = o.ipAddr AND "
    "t.interfaceIndex = o.interfaceIndex WHERE o.id = localDeviceMetadata.addressId) "
    "WHERE deviceId = {0} AND addressId IS NOT NULL;"
    "DELETE FROM localDeviceAddresses WHERE deviceId = {0};"
    "INSERT INTO localDeviceIdentifiers(deviceId, detectionId, runId, sourceProtocol, identifierKey, identifierValue, "
    "firstSeen, lastSeen, confidence, isPrimary) SELECT {1}, detectionId, runId, sourceProtocol, identifierKey, "
    "identifierValue, firstSeen, lastSeen, confidence, isPrimary FROM localDeviceIdentifiers WHERE deviceId = {0} "
    "AND true ON CONFLICT(deviceId, sourceProtocol, identifierKey, identifierValue) DO UPDATE SET "
    "detectionId = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.detectionId ELSE detectionId END, "
    "runId = CASE WHEN excluded.lastSeen >= lastSeen THEN COALESCE(excluded.runId, runId) ELSE runId END, "
    "firstSeen = MIN(firstSeen, excluded.firstSeen), lastSeen = MAX(lastSeen, excluded.lastSeen), "
    "confidence = MAX(confidence, excluded.confidence), isPrimary = MAX(isPrimary, excluded.isPrimary);"
    "DELETE FROM localDeviceIdentifiers WHERE deviceId = {0};"
    "INSERT INTO localDeviceServices(deviceId, detectionId, runId, firstSeen, lastSeen, source, transport, port, "
    "serviceName, state, banner, evidenceLevel, addressFamily, ipAddr, interfaceIndex) SELECT {1}, detectionId, "
    "runId, firstSeen, lastSeen, source, transport, port, serviceName, state, banner, evidenceLevel, addressFamily, "
    "ipAddr, interfaceIndex FROM localDeviceServices WHERE deviceId = {0} AND true "
    "ON CONFLICT(deviceId, transport, port) DO UPDATE SET "
    "detectionId = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.detectionId ELSE detectionId END, "
    "runId = CASE WHEN excluded.lastSeen >= lastSeen THEN COALESCE(excluded.runId, runId) ELSE runId END, "
    "source = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.source ELSE source END, "
    "state = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.state ELSE state END, "
    "addressFamily = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.addressFamily ELSE addressFamily END, "
    "ipAddr = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.ipAddr ELSE ipAddr END, "
    "interfaceIndex = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.interfaceIndex ELSE interfaceIndex END, "
    "serviceName = CASE WHEN excluded.lastSeen >= lastSeen AND coalesce(excluded.serviceName, '') <> '' "
    "THEN excluded.serviceName ELSE serviceName END, "
    "banner = CASE WHEN excluded.lastSeen >= lastSeen AND coalesce(excluded.banner, '') <> '' "
    "THEN excluded.banner ELSE banner END, "
    "firstSeen = MIN(firstSeen, excluded.firstSeen), lastSeen = MAX(lastSeen, excluded.lastSeen), "
    "evidenceLevel = MAX(evidenceLevel, excluded.evidenceLevel);"
    "UPDATE localDeviceMetadata SET serviceId = (SELECT t.id FROM localDeviceServices o JOIN localDeviceServices t "
    "ON t.deviceId = {1} AND t.transport = o.transport AND t.port = o.port WHERE o.id = localDeviceMetadata.serviceId) "
    "WHERE deviceId = {0} AND serviceId IS NOT NULL;"
    "DELETE FROM localDeviceServices WHERE deviceId = {0};"
    "INSERT INTO localDeviceMetadata(deviceId, detectionId, addressId, serviceId, runId, source, key, value, "
    "evidenceLevel, createdTime) SELECT {1}, detectionId, addressId, serviceId, runId, source, key, value, "
    "evidenceLevel, createdTime FROM localDeviceMetadata WHERE deviceId = {0} AND true "
    "ON CONFLICT(deviceId, source, key, value) DO UPDATE SET "
    "detectionId = CASE WHEN excluded.createdTime >= createdTime THEN excluded.detectionId ELSE detectionId END, "
    "runId = CASE WHEN excluded.createdTime >= createdTime THEN COALESCE(excluded.runId, runId) ELSE runId END, "
    "addressId = CASE WHEN excluded.createdTime >= createdTime THEN excluded.addressId ELSE addressId END, "
    "serviceId = CASE WHEN excluded.createdTime >= createdTime THEN excluded.serviceId ELSE serviceId END, "
    "evidenceLevel = MAX(evidenceLevel, excluded.evidenceLevel), createdTime = MAX(createdTime, excluded.createdTime);"
    "DELETE FROM localDeviceMetadata WHERE deviceId = {0};"
    "UPDATE localDevices SET (firstSeen, lastSeen, lastOnlineTime, confidenceScore, bestName, bestType, bestVendor, "
    "bestManufacturer, bestModel, descriptiveStale, descriptiveComposedAt) = (SELECT MIN(t.firstSeen, s.firstSeen), "
    "MAX(t.lastSeen, s.lastSeen), MAX(t.lastOnlineTime, s.lastOnlineTime), MAX(t.confidenceScore, s.confidenceScore), "
    "CASE WHEN coalesce(t.bestName, '') <> '' THEN t.bestName ELSE s.bestName END, "
    "CASE WHEN coalesce(t.bestType, '') <> '' THEN t.bestType ELSE s.bestType END, "
    "CASE WHEN coalesce(t.bestVendor, '') <> '' THEN t.bestVendor ELSE s.bestVendor END, "
    "CASE WHEN coalesce(t.bestManufacturer, '') <> '' THEN t.bestManufacturer ELSE s.bestManufacturer END, "
    "CASE WHEN coalesce(t.bestModel, '') <> '' THEN t.bestModel ELSE s.bestModel END, "
    "MIN(t.descriptiveStale, s.descriptiveStale), MAX(t.descriptiveComposedAt, s.descriptiveComposedAt) "
    "FROM localDevices t, localDevices s WHERE t.id = {1} AND s.id = {0}) WHERE id = {1};"
    "DELETE FROM localDevices WHERE id = {0};";

}  // namespace

void AppDb::MergeProvisionalLocalDevice(std::int64_t sourceId, std::int64_t targetId) {
  ExecSql(db_, fmt::format(kMergeScript, sourceId, targetId).c_str(), u"Failed to merge provisional local device");
}

bool AppDb::TryMergeProtocolAlias(std::int64_t sourceId, std::int64_t targetId) {
  if (sourceId == targetId) return true;
  if (sourceId < 1 || targetId < 1) return false;
  Statement guard(db_,
                  "SELECT 1 FROM localDevices s, localDevices t WHERE s.id = ?1 AND t.id = ?2 AND s.status = 'live' "
                  "AND t.status = 'live' AND s.bestMacAddr IS NULL AND length(t.bestMacAddr) > 0 AND NOT EXISTS "
                  "(SELECT 1 FROM localDeviceIdentifiers i WHERE i.deviceId = s.id AND i.isPrimary <> 0 AND NOT "
                  "((i.sourceProtocol = 'ssdp' AND i.identifierKey = 'udn') OR (i.sourceProtocol = 'wsDiscovery' AND "
                  "i.identifierKey = 'endpointId')));",
                  u"Failed to prepare protocol-alias merge guard");
  guard.BindInt64(1, sourceId, u"Failed to bind protocol-alias source");
  guard.BindInt64(2, targetId, u"Failed to bind protocol-alias target");
  if (!guard.Step(u"Failed to evaluate protocol-alias merge guard")) return false;
  MergeProvisionalLocalDevice(sourceId, targetId);
  return true;
}

void AppDb::CountMergedRows(std::int64_t sourceId, LocalDevicePruneStats& stats, std::u16string_view prepareError,
                            std::u16string_view bindError, std::u16string_view countError) {
  Statement count(db_,
                  "SELECT (SELECT COUNT(*) FROM localDeviceDetections WHERE deviceId=?1), (SELECT COUNT(*) FROM "
                  "localDeviceAddresses WHERE deviceId=?1), (SELECT COUNT(*) FROM localSecurityEvents WHERE "
                  "deviceId=?1);",
                  prepareError);
  count.BindInt64(1, sourceId, bindError);
  if (!count.Step(countError)) return;
  stats.detectionsMoved += count.ColumnInt64(0);
  stats.addressesMoved += count.ColumnInt64(1);
  stats.securityEventsMoved += count.ColumnInt64(2);
}

}  // namespace quill
