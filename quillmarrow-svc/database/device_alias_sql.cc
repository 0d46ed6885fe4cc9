#include "database/device_alias_sql.h"

#include <fmt/format.h>

#include "database/device_evidence.h"

namespace quill {

namespace {

// A live device without hardware-address evidence or strong identity whose
// observations belong to no running discovery run; `runRows` also looks
// at its address and identifier rows.
std::string ProvisionalSql(bool runRows) {
  std::string sql =
      "d.status = 'live' AND d.bestMacAddr IS NULL AND NOT EXISTS (SELECT 1 FROM localDeviceIdentifiers i WHERE "
      "i.deviceId = d.id AND i.isPrimary <> 0 AND lower(i.sourceProtocol) NOT IN ('run', 'correlation')) AND NOT "
      "EXISTS (SELECT 1 FROM localDeviceAddresses a WHERE a.deviceId = d.id AND length(a.macAddr) > 0) AND NOT EXISTS "
      "(SELECT 1 FROM localDeviceDetections x WHERE x.deviceId = d.id AND (length(x.macAddr) > 0 OR x.isRouter <> 0)) "
      "AND NOT EXISTS (SELECT 1 FROM localDeviceDetections x JOIN localDiscoveryRuns r ON r.id = x.runId WHERE "
      "x.deviceId = d.id AND r.status = 'running')";
  if (runRows) {
    sql +=
        " AND NOT EXISTS (SELECT 1 FROM localDeviceAddresses a JOIN localDiscoveryRuns r ON r.id = a.runId WHERE "
        "a.deviceId = d.id AND r.status = 'running') AND NOT EXISTS (SELECT 1 FROM localDeviceIdentifiers i JOIN "
        "localDiscoveryRuns r ON r.id = i.runId WHERE i.deviceId = d.id AND r.status = 'running')";
  }
  return sql;
}

constexpr char kSingleAddressSql[] =
    "(SELECT COUNT(*) FROM (SELECT DISTINCT addressFamily, ipAddr FROM localDeviceAddresses WHERE deviceId = d.id)) "
    "= 1 AND (SELECT COUNT(DISTINCT interfaceIndex) FROM localDeviceAddresses WHERE deviceId = d.id AND "
    "interfaceIndex <> 0) <= 1";

// A fact row f at the address of observation or endpoint x.
std::string At(std::string_view f, std::string_view x) {
  return fmt::format("{0}.fam = {1}.fam AND {0}.ip = {1}.ip AND ({0}.ifc = {1}.ifc OR {0}.ifc = 0 OR {1}.ifc = 0)", f,
                     x);
}

}  // namespace

std::string ProvisionalAliasPairSql() {
  return fmt::format(
      "WITH ep AS (SELECT d.id, (SELECT addressFamily FROM localDeviceAddresses WHERE deviceId = d.id LIMIT 1) AS fam, "
      "(SELECT ipAddr FROM localDeviceAddresses WHERE deviceId = d.id LIMIT 1) AS ip, (SELECT "
      "COALESCE(MAX(interfaceIndex), 0) FROM localDeviceAddresses WHERE deviceId = d.id AND interfaceIndex <> 0) AS "
      "ifc "
      "FROM localDevices d WHERE {0} AND {1} AND lower(trim(coalesce(d.primaryIdentifierSource, ''))) IN ('', 'run', "
      "'correlation')), "
      "names AS (SELECT ep.id, CASE lower(trim(m.source)) WHEN 'nbns' THEN 0 WHEN 'windowsnetapi' THEN 1 WHEN 'llmnr' "
      "THEN 2 ELSE 3 END AS ord, lower(trim(m.source)) || ':' || lower(trim(m.key)) || ':' || "
      "rtrim(lower(trim(m.value)), '.') AS name FROM ep JOIN localDeviceMetadata m ON m.deviceId = ep.id JOIN "
      "localDeviceAddresses p ON p.id = m.addressId AND p.deviceId = ep.id WHERE p.addressFamily = ep.fam AND "
      "p.ipAddr = ep.ip AND (p.interfaceIndex = ep.ifc OR p.interfaceIndex = 0 OR ep.ifc = 0) AND trim(m.value) <> '' "
      "AND ((lower(trim(m.source)) = 'mdns' AND lower(trim(m.key)) = 'hostname') OR (lower(trim(m.source)) = 'nbns' "
      "AND lower(trim(m.key)) = 'netbiosname') OR (lower(trim(m.source)) = 'windowsnetapi' AND lower(trim(m.key)) IN "
      "('servername', 'workstationname')) OR (lower(trim(m.source)) = 'llmnr' AND lower(trim(m.key)) IN ('ptr', "
      "'srvtarget')))), "
      "preferred AS (SELECT n.id, (SELECT o.name FROM names o WHERE o.id = n.id ORDER BY o.ord, o.name LIMIT 1) AS "
      "name "
      "FROM names n GROUP BY n.id) "
      "SELECT b.id, a.id FROM ep a JOIN ep b ON b.id > a.id AND b.fam = a.fam AND b.ip = a.ip AND (a.ifc = b.ifc OR "
      "a.ifc = 0 OR b.ifc = 0) JOIN preferred pa ON pa.id = a.id JOIN preferred pb ON pb.id = b.id AND pb.name = "
      "pa.name "
      "WHERE (?2 = 0 OR EXISTS (SELECT 1 FROM localDeviceDetections x WHERE x.deviceId IN (a.id, b.id) AND "
      "x.detectionTime BETWEEN ?1 AND ?2)) AND NOT EXISTS (SELECT 1 FROM localDeviceMetadata sm JOIN "
      "localDeviceMetadata tm ON tm.deviceId = a.id AND lower(trim(tm.source)) = lower(trim(sm.source)) AND "
      "lower(trim(tm.key)) = lower(trim(sm.key)) WHERE sm.deviceId = b.id AND trim(sm.value) <> '' AND "
      "trim(tm.value) <> '' AND lower(trim(sm.key)) IN ('hostname', 'netbiosname', 'friendlyname', 'servername', "
      "'workstationname', 'ptr', 'srvtarget', 'model', 'modelname', 'modelnumber', 'manufacturer') AND CASE WHEN "
      "lower(trim(sm.key)) IN ('hostname', 'netbiosname', 'servername', 'workstationname', 'ptr', 'srvtarget') THEN "
      "rtrim(lower(trim(sm.value)), '.') <> rtrim(lower(trim(tm.value)), '.') ELSE lower(trim(sm.value)) <> "
      "lower(trim(tm.value)) END) ORDER BY a.id, b.id LIMIT 1;",
      ProvisionalSql(true), kSingleAddressSql);
}

std::string DescriptiveAliasPairSql() {
  const std::string heldByTarget = fmt::format(
      "EXISTS (SELECT 1 FROM facts tf WHERE tf.dev = td.tgt AND {} AND tf.s = sf.s AND tf.k = sf.k AND tf.v = sf.v)",
      At("tf", "td"));
  return fmt::format(
      "WITH src AS MATERIALIZED (SELECT d.id FROM localDevices d WHERE {0} AND {1} AND d.lastSeen >= ?1), "
      "facts AS MATERIALIZED (SELECT m.deviceId AS dev, lower(m.source) AS s, lower(m.key) AS k, lower(m.value) AS v, "
      "trim(m.value) AS raw, p.addressFamily AS fam, p.ipAddr AS ip, p.interfaceIndex AS ifc, {2} AS descr FROM "
      "localDeviceMetadata m JOIN localDeviceAddresses p ON p.id = m.addressId AND p.deviceId = m.deviceId), "
      "sd AS MATERIALIZED (SELECT x.deviceId AS src, x.detectionTime AS t, x.addressFamily AS fam, x.ipAddr AS ip, "
      "x.interfaceIndex AS ifc FROM localDeviceDetections x JOIN src ON src.id = x.deviceId WHERE x.detectionTime >= "
      "?1), "
      "td AS MATERIALIZED (SELECT x.deviceId AS tgt, x.detectionTime AS t, x.addressFamily AS fam, x.ipAddr AS ip, "
      "x.interfaceIndex AS ifc, x.macAddr AS mac FROM localDeviceDetections x JOIN localDevices d ON d.id = x.deviceId "
      "WHERE d.status = 'live' AND length(d.bestMacAddr) > 0 AND x.macAddr = d.bestMacAddr AND "
      "x.confirmsAddressBinding = 1), "
      "tspan AS MATERIALIZED (SELECT tgt, fam, ip, mac, MIN(t) AS lo, MAX(t) AS hi FROM td GROUP BY tgt, fam, ip, "
      "mac), "
      "sspan AS MATERIALIZED (SELECT x.deviceId AS src, MIN(x.detectionTime) AS lo, MAX(x.detectionTime) AS hi FROM "
      "localDeviceDetections x JOIN src ON src.id = x.deviceId GROUP BY x.deviceId) "
      "SELECT DISTINCT sd.src, td.tgt FROM sd JOIN td ON td.tgt <> sd.src AND {3} "
      "WHERE (?4 = 0 OR sd.t BETWEEN ?3 AND ?4 OR td.t BETWEEN ?3 AND ?4) AND (abs(td.t - sd.t) <= ?2 OR EXISTS "
      "(SELECT 1 FROM tspan s JOIN sspan u ON u.src = sd.src WHERE s.tgt = td.tgt AND s.fam = sd.fam AND s.ip = sd.ip "
      "AND s.mac = td.mac AND s.lo <= u.lo AND s.hi >= u.hi) OR (length(td.mac) = 6 AND NOT EXISTS (SELECT 1 FROM "
      "localDevices o WHERE o.id <> td.tgt AND o.status = 'live' AND o.bestMacAddr = td.mac) AND EXISTS (SELECT 1 FROM "
      "facts sf WHERE sf.dev = sd.src AND {4} AND sf.s = 'mdns' AND sf.k = 'hostname' AND {5} AND instr(sf.v, "
      "lower(hex(td.mac))) > 0 AND (instr(sf.v, lower(hex(td.mac))) = 1 OR substr(sf.v, instr(sf.v, "
      "lower(hex(td.mac))) - 1, 1) NOT GLOB '[0-9a-f]') AND substr(sf.v, instr(sf.v, lower(hex(td.mac))) + 12, 1) NOT "
      "GLOB '[0-9a-f]'))) "
      "AND EXISTS (SELECT 1 FROM facts sf WHERE sf.dev = sd.src AND {4} AND sf.descr AND {5}) "
      "AND NOT EXISTS (SELECT 1 FROM facts sf WHERE sf.dev = sd.src AND {4} AND sf.descr AND NOT {5}) "
      "AND NOT EXISTS (SELECT 1 FROM facts sf JOIN facts tf ON tf.dev = td.tgt AND {6} AND tf.s = sf.s AND tf.k = sf.k "
      "WHERE sf.dev = sd.src AND {4} AND sf.k IN ('model', 'modelname', 'modelnumber', 'manufacturer') AND sf.raw <> "
      "'' "
      "AND tf.raw <> '' AND lower(sf.raw) <> lower(tf.raw)) ORDER BY sd.src, td.tgt;",
      ProvisionalSql(false), kSingleAddressSql, DescriptiveAliasFactSql("m.source", "m.key", "m.value"), At("td", "sd"),
      At("sf", "sd"), heldByTarget, At("tf", "td"));
}

const char kSingleValuedFactDisagreementSql[] =
    "SELECT 1 FROM localDeviceMetadata a JOIN localDeviceAddresses pa ON pa.id = a.addressId AND pa.deviceId = "
    "a.deviceId JOIN localDeviceMetadata b ON lower(b.source) = lower(a.source) AND lower(b.key) = lower(a.key) JOIN "
    "localDeviceAddresses pb ON pb.id = b.addressId AND pb.deviceId = b.deviceId WHERE a.deviceId = ?1 AND "
    "b.deviceId = ?2 AND lower(a.key) IN ('netbiosname', 'devicename', 'friendlyname', 'servername', "
    "'workstationname', 'model', 'modelname', 'modelnumber', 'manufacturer') AND trim(a.value) <> '' AND "
    "trim(b.value) <> '' AND lower(trim(a.value)) <> lower(trim(b.value)) LIMIT 1;";

}  // namespace quill
