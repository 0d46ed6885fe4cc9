#include "database/local_device_batch_sql.h"

#include <fmt/format.h>

#include "database/device_evidence.h"

namespace quill {

namespace {

#define QUILL_ADDRESS_MATCH(a) \
  a ".addressFamily = ?1 AND " a ".ipAddr = ?2 AND (" a ".interfaceIndex = ?3 OR ?3 = 0 OR " a ".interfaceIndex = 0)"

// Devices at O's address, freshly seen and online, exact interface first,
// then by their newest matching row.
#define QUILL_ADDRESS_OWNERS(extra)                                                                                    \
  "SELECT d.id, MAX(a.interfaceIndex = ?3) AS exact, MAX(a.lastSeen) AS seen FROM localDeviceAddresses a "             \
  "JOIN localDevices d ON d.id = a.deviceId WHERE " QUILL_ADDRESS_MATCH("a") " AND a.lastSeen >= ?4 AND "              \
  "d.status = 'live' AND d.lastOnlineTime >= ?4 AND (" extra ") GROUP BY d.id ORDER BY exact DESC, seen DESC "         \
  "LIMIT 2;"

}  // namespace

std::string MeaningfulAddressLookupSql() {
  const std::string meaningful = fmt::format(
      "length(d.bestMacAddr) > 0 OR trim(coalesce(d.bestName, '')) <> '' OR trim(coalesce(d.bestModel, '')) <> '' "
      "OR {} OR EXISTS (SELECT 1 FROM localDeviceMetadata m WHERE m.deviceId = d.id AND {}) OR EXISTS (SELECT 1 "
      "FROM localDeviceDetections x WHERE x.deviceId = d.id AND (length(x.macAddr) > 0 OR x.isRouter <> 0))",
      StrongIdentifierSql("d.primaryIdentifierSource", "d.primaryIdentifierKey", "d.primaryIdentifierValue"),
      IdentifyingFactSql("m.source", "m.key", "m.value"));
  return fmt::format(QUILL_ADDRESS_OWNERS("{}"), meaningful);
}

const char kIdentifierLookupSql[] =
    "SELECT i.deviceId, length(d.bestMacAddr) > 0 AS hasMac, i.firstSeen FROM localDeviceIdentifiers i "
    "JOIN localDevices d ON d.id = i.deviceId WHERE i.sourceProtocol = ?1 AND i.identifierKey = ?2 AND "
    "i.identifierValue = ?3 AND (d.status = 'live' OR (d.status = 'correlationConflict' AND ?1 = 'correlation' AND "
    "?2 = 'conflictSet')) ORDER BY hasMac DESC, d.id LIMIT 2;";

// CROSS JOIN keeps the bindings of O's address as the outer loop: with a
// plain join the planner scans every device for each detection, which made
// storing a flood of new senders quadratic in the device count.
const char kConfirmedAddressLookupSql[] =
    "SELECT d.id, MAX(b.interfaceIndex = ?3) AS exact, MAX(b.lastConfirmedTime) AS confirmed "
    "FROM localAddressBindings b CROSS JOIN localDevices d ON d.bestMacAddr = b.macAddr WHERE b.addressFamily = ?1 AND "
    "b.ipAddr = ?2 AND (?3 = 0 OR b.interfaceIndex = ?3) AND b.candidateMacAddr IS NULL AND "
    "b.lastConfirmedTime >= ?4 AND d.status = 'live' AND d.lastOnlineTime >= ?4 AND EXISTS (SELECT 1 FROM "
    "localDeviceAddresses a WHERE a.deviceId = d.id AND a.addressFamily = ?1 AND a.ipAddr = ?2 AND "
    "(a.interfaceIndex = b.interfaceIndex OR a.interfaceIndex = 0) AND a.lastSeen >= ?4) "
    "GROUP BY d.id ORDER BY exact DESC, confirmed DESC LIMIT 2;";

const char kDescriptiveAddressLookupSql[] = QUILL_ADDRESS_OWNERS(
    "EXISTS (SELECT 1 FROM localDeviceMetadata m JOIN localDeviceAddresses p ON p.id = m.addressId AND "
    "p.deviceId = d.id WHERE m.deviceId = d.id AND lower(m.source) = lower(?5) AND lower(m.key) = lower(?6) AND "
    "lower(m.value) = lower(?7) AND " QUILL_ADDRESS_MATCH("p") ")");

const char kAnonymousAddressLookupSql[] = QUILL_ADDRESS_OWNERS(
    "d.bestMacAddr IS NULL AND NOT EXISTS (SELECT 1 FROM localDeviceIdentifiers i WHERE i.deviceId = d.id AND "
    "i.isPrimary <> 0)");

const char kAddressIdLookupSql[] =
    "SELECT id FROM localDeviceAddresses WHERE deviceId = ?1 AND addressFamily = ?2 AND ipAddr = ?3 AND "
    "interfaceIndex = ?4;";

const char kDeviceInsertSql[] =
    "INSERT INTO localDevices(firstSeen, lastSeen, confidenceScore, status, lastOnlineTime, bestIpAddr, bestMacAddr, "
    "primaryInterfaceLuid, primaryInterfaceIndex, bestVendor) VALUES(?1, ?1, ?2, 'live', ?3, ?4, ?5, ?6, ?7, ?8);";

const char kDeviceTouchSql[] =
    "UPDATE localDevices SET lastSeen = MAX(lastSeen, ?2), confidenceScore = MAX(confidenceScore, ?3), "
    "status = 'live', lastOnlineTime = CASE WHEN ?4 <> 0 THEN MAX(lastOnlineTime, ?2) ELSE lastOnlineTime END, "
    "bestIpAddr = ?5, bestMacAddr = COALESCE(?6, bestMacAddr), primaryInterfaceLuid = CASE WHEN ?7 <> 0 THEN ?7 "
    "ELSE primaryInterfaceLuid END, primaryInterfaceIndex = CASE WHEN ?8 <> 0 THEN ?8 ELSE primaryInterfaceIndex "
    "END, bestVendor = COALESCE(?9, bestVendor) WHERE id = ?1;";

const char kDetectionInsertSql[] =
    "INSERT INTO localDeviceDetections(deviceId, runId, detectionTime, source, reason, evidenceLevel, interfaceLuid, "
    "interfaceIndex, addressFamily, ipAddr, macAddr, protocol, direction, localPort, remotePort, drvFlowId, "
    "drvAppIndex, observedFromTraffic, discoveredByProbe, confirmsAddressBinding, isRouter) VALUES(?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21);";

const char kIdentifierUpsertSql[] =
    "INSERT INTO localDeviceIdentifiers(deviceId, detectionId, runId, sourceProtocol, identifierKey, "
    "identifierValue, firstSeen, lastSeen, confidence, isPrimary) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9) "
    "ON CONFLICT(deviceId, sourceProtocol, identifierKey, identifierValue) DO UPDATE SET "
    "detectionId = CASE WHEN excluded.lastSeen >= lastSeen THEN excluded.detectionId ELSE detectionId END, "
    "runId = CASE WHEN excluded.lastSeen >= lastSeen THEN COALESCE(excluded.runId, runId) ELSE runId END, "
    "firstSeen = MIN(firstSeen, excluded.firstSeen), lastSeen = MAX(lastSeen, excluded.lastSeen), "
    "confidence = MAX(confidence, excluded.confidence), isPrimary = MAX(isPrimary, excluded.isPrimary);";

const char kAddressUpsertSql[] =
    "INSERT INTO localDeviceAddresses(deviceId, detectionId, runId, firstSeen, lastSeen, source, reason, "
    "evidenceLevel, interfaceLuid, interfaceIndex, addressFamily, ipAddr, macAddr, observedFromTraffic, "
    "discoveredByProbe, active) VALUES(?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 1) "
    "ON CONFLICT(deviceId, addressFamily, ipAddr, interfaceIndex) DO UPDATE SET detectionId = excluded.detectionId, "
    "source = excluded.source, reason = excluded.reason, interfaceLuid = excluded.interfaceLuid, "
    "runId = COALESCE(excluded.runId, runId), firstSeen = MIN(firstSeen, excluded.firstSeen), "
    "lastSeen = MAX(lastSeen, excluded.lastSeen), evidenceLevel = MAX(evidenceLevel, excluded.evidenceLevel), "
    "macAddr = COALESCE(excluded.macAddr, macAddr), "
    "observedFromTraffic = MAX(observedFromTraffic, excluded.observedFromTraffic), "
    "discoveredByProbe = MAX(discoveredByProbe, excluded.discoveredByProbe), active = 1;";

const char kServiceUpsertSql[] =
    "INSERT INTO localDeviceServices(deviceId, detectionId, runId, firstSeen, lastSeen, source, transport, port, "
    "serviceName, state, banner, evidenceLevel, addressFamily, ipAddr, interfaceIndex) VALUES(?1, ?2, ?3, ?4, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) ON CONFLICT(deviceId, transport, port) DO UPDATE SET "
    "detectionId = excluded.detectionId, runId = COALESCE(excluded.runId, runId), "
    "firstSeen = MIN(firstSeen, excluded.firstSeen), lastSeen = MAX(lastSeen, excluded.lastSeen), "
    "source = excluded.source, serviceName = COALESCE(excluded.serviceName, serviceName), state = excluded.state, "
    "banner = COALESCE(excluded.banner, banner), evidenceLevel = MAX(evidenceLevel, excluded.evidenceLevel), "
    "addressFamily = excluded.addressFamily, ipAddr = excluded.ipAddr, interfaceIndex = excluded.interfaceIndex;";

const char kMetadataUpsertSql[] =
    "INSERT INTO localDeviceMetadata(deviceId, detectionId, addressId, runId, source, key, value, evidenceLevel, "
    "createdTime) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(deviceId, source, key, value) DO UPDATE SET "
    "detectionId = CASE WHEN excluded.createdTime >= createdTime THEN excluded.detectionId ELSE detectionId END, "
    "runId = CASE WHEN excluded.createdTime >= createdTime THEN COALESCE(excluded.runId, runId) ELSE runId END, "
    "addressId = CASE WHEN excluded.createdTime >= createdTime THEN excluded.addressId ELSE addressId END, "
    "evidenceLevel = MAX(evidenceLevel, excluded.evidenceLevel), createdTime = MAX(createdTime, excluded.createdTime);";

const char kRotatingHostNamePruneSql[] =
    "DELETE FROM localDeviceMetadata WHERE id IN (SELECT id FROM localDeviceMetadata WHERE deviceId = ?1 AND "
    "source = 'mdns' AND key = 'hostname' AND rtrim(lower(trim(value)), '.') LIKE "
    "'________-____-____-____-____________.local' ORDER BY createdTime DESC, id DESC LIMIT -1 OFFSET ?2);";

const char kBindingLookupSql[] =
    "SELECT id, macAddr, isRouter, isGateway, lastSeen, lastConfirmedTime, candidateMacAddr, candidateFirstSeen, "
    "candidateLastSeen, changeCount FROM localAddressBindings WHERE interfaceIndex = ?1 AND addressFamily = ?2 AND "
    "ipAddr = ?3;";

const char kBindingInsertSql[] =
    "INSERT INTO localAddressBindings(interfaceIndex, addressFamily, ipAddr, macAddr, isRouter, isGateway, "
    "firstSeen, lastSeen, changeCount, lastConfirmedTime) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, 0, ?7);";

const char kBindingUpdateSql[] =
    "UPDATE localAddressBindings SET macAddr = ?2, isRouter = ?3, isGateway = ?4, lastSeen = ?5, changeCount = ?6, "
    "lastConfirmedTime = ?7, candidateMacAddr = ?8, candidateFirstSeen = ?9, candidateLastSeen = ?10 WHERE id = ?1;";

const char kMacFanOutSql[] =
    "SELECT macAddr, COUNT(DISTINCT ipAddr), MAX(isGateway) FROM localAddressBindings WHERE addressFamily = ?1 AND "
    "lastConfirmedTime >= ?2 GROUP BY macAddr HAVING COUNT(DISTINCT ipAddr) >= ?3 ORDER BY macAddr;";

const char kBindingClaimSql[] =
    "SELECT MAX(isRouter) FROM localDeviceDetections WHERE interfaceIndex = ?1 AND addressFamily = ?2 AND "
    "ipAddr = ?3 AND macAddr = ?4 AND confirmsAddressBinding = 1 AND detectionTime BETWEEN ?5 AND ?6;";

const char kConflictBoundsScript[] =
    "CREATE TEMP TABLE IF NOT EXISTS quillExpiredBuckets(id INTEGER PRIMARY KEY);"
    "DELETE FROM temp.quillExpiredBuckets;"
    "INSERT INTO temp.quillExpiredBuckets SELECT id FROM localDevices WHERE status = 'correlationConflict' AND "
    "(lastSeen < {0} OR id NOT IN (SELECT id FROM localDevices WHERE status = 'correlationConflict' "
    "ORDER BY lastSeen DESC, id DESC LIMIT 256));"
    "DELETE FROM localDeviceDetections WHERE id IN (SELECT x.id FROM localDeviceDetections x JOIN localDevices d "
    "ON d.id = x.deviceId WHERE d.status = 'correlationConflict' AND (SELECT COUNT(*) FROM localDeviceDetections n "
    "WHERE n.deviceId = x.deviceId AND (n.detectionTime > x.detectionTime OR (n.detectionTime = x.detectionTime AND "
    "n.id > x.id))) >= 32);"
    "DELETE FROM localDeviceMetadata WHERE deviceId IN (SELECT id FROM localDevices WHERE status = "
    "'correlationConflict') AND detectionId NOT IN (SELECT x.id FROM localDeviceDetections x WHERE x.deviceId = "
    "localDeviceMetadata.deviceId);"
    "DELETE FROM localDeviceServices WHERE deviceId IN (SELECT id FROM localDevices WHERE status = "
    "'correlationConflict') AND detectionId NOT IN (SELECT x.id FROM localDeviceDetections x WHERE x.deviceId = "
    "localDeviceServices.deviceId);"
    "DELETE FROM localDeviceIdentifiers WHERE deviceId IN (SELECT id FROM localDevices WHERE status = "
    "'correlationConflict') AND NOT (sourceProtocol = 'correlation' AND identifierKey = 'conflictSet') AND "
    "detectionId NOT IN (SELECT x.id FROM localDeviceDetections x WHERE x.deviceId = "
    "localDeviceIdentifiers.deviceId);"
    "UPDATE localSecurityEvents SET deviceId = NULL WHERE deviceId IN (SELECT id FROM temp.quillExpiredBuckets);"
    "DELETE FROM localDeviceMetadata WHERE deviceId IN (SELECT id FROM temp.quillExpiredBuckets);"
    "DELETE FROM localDeviceServices WHERE deviceId IN (SELECT id FROM temp.quillExpiredBuckets);"
    "DELETE FROM localDeviceIdentifiers WHERE deviceId IN (SELECT id FROM temp.quillExpiredBuckets);"
    "DELETE FROM localDeviceAddresses WHERE deviceId IN (SELECT id FROM temp.quillExpiredBuckets);"
    "DELETE FROM localDeviceDetections WHERE deviceId IN (SELECT id FROM temp.quillExpiredBuckets);"
    "DELETE FROM localDevices WHERE id IN (SELECT id FROM temp.quillExpiredBuckets);"
    "DELETE FROM temp.quillExpiredBuckets;";

#undef QUILL_ADDRESS_OWNERS
#undef QUILL_ADDRESS_MATCH

}  // namespace quill
