#include "database/migrations.h"

namespace quill {

namespace {

// Version 4 stopped recording outbound block storms.
constexpr char kDropBlockStormEvents[] =
    "DELETE FROM localSecurityEvents WHERE category = 'outboundBlockStorm';\n";

// Schema 6: evidence moved to its own tables, and review acknowledgements
// started; identities that exist at the upgrade count as reviewed.
constexpr char kSchema6[] =
    "DROP TABLE IF EXISTS securityEventEvidence;\n"
    "INSERT OR IGNORE INTO appIdentityAcknowledgements(appIdentityId, acknowledgedTime)\n"
    "  SELECT id, MAX(createdTime, 1) FROM appIdentities;\n";

constexpr char kSchemaVersionUpsert[] =
    "INSERT INTO schemaMeta(key, value) VALUES('schemaVersion', '9')\n"
    "  ON CONFLICT(key) DO UPDATE SET value = excluded.value;\n";

}  // namespace

// A router keeps its inventory link only when every key row names the same
// live device whose best hardware address is the router's MAC; a locally
// administered MAC (second hex digit 2, 3, 6, 7, a, b, e, f) is not
// announced when it changes.
const char kRouterEvidenceMigration[] = R"SQL(
INSERT OR IGNORE INTO routerObservedKeys(fingerprint, firstSeen)
  SELECT fingerprint, MIN(firstSeen) FROM routerKeys WHERE fingerprint <> '' GROUP BY fingerprint;
INSERT OR IGNORE INTO routerObservedKeys(fingerprint, firstSeen)
  SELECT lastObserved, MIN(lastSeen) FROM routerKeys WHERE lastObserved <> '' GROUP BY lastObserved;
INSERT OR IGNORE INTO routerDevices(mac, deviceId, deviceName, addressesJson, firstSeen, lastSeen, notifyMacChanges)
  SELECT g.mac,
         CASE WHEN g.deviceCount = 1 AND EXISTS (
                SELECT 1 FROM localDevices d
                 WHERE d.id = g.deviceId AND d.status = 'live'
                   AND lower(hex(d.bestMacAddr)) = lower(replace(replace(g.mac, ':', ''), '-', '')))
              THEN g.deviceId ELSE 0 END,
         '', '[]', g.firstSeen, g.lastSeen,
         CASE WHEN lower(substr(g.mac, 2, 1)) IN ('2', '3', '6', '7', 'a', 'b', 'e', 'f') THEN 0 ELSE 1 END
    FROM (SELECT mac, COUNT(DISTINCT deviceId) AS deviceCount, MIN(deviceId) AS deviceId,
                 MIN(firstSeen) AS firstSeen, MAX(lastSeen) AS lastSeen
            FROM routerKeys GROUP BY mac) g;
)SQL";

std::string MigrationText(std::int64_t version) {
  std::string text;
  if (version <= 3) text += kDropBlockStormEvents;
  if (version <= 5) text += kSchema6;
  if (version <= 7) text += kRouterEvidenceMigration;
  text += kSchemaVersionUpsert;
  return text;
}

}  // namespace quill
