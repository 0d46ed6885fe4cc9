#!/usr/bin/env bash
# Writes stats databases of older (and one newer) schema versions, and two
# broken files, into the folder given, with the sqlite3 CLI: the fixtures of
# the migration tests. Each old database holds the tables that version knew,
# with rows that the upgrade must change.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
rm -f v3.db v5.db v7.db v7-big-evidence.db v8.db v10.db not-sqlite.db truncated.db

old_tables="
CREATE TABLE schemaMeta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE appIdentities (id INTEGER PRIMARY KEY AUTOINCREMENT, identityKind TEXT NOT NULL,
  identityKey TEXT NOT NULL, memberCount INTEGER NOT NULL DEFAULT 0, createdTime INTEGER NOT NULL,
  updatedTime INTEGER NOT NULL, removedTime INTEGER NOT NULL DEFAULT 0,
  localQuotaStartTime INTEGER NOT NULL DEFAULT 0, localQuotaInboundBytes INTEGER NOT NULL DEFAULT 0,
  localQuotaOutboundBytes INTEGER NOT NULL DEFAULT 0, internetQuotaStartTime INTEGER NOT NULL DEFAULT 0,
  internetQuotaInboundBytes INTEGER NOT NULL DEFAULT 0, internetQuotaOutboundBytes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE apps (id INTEGER PRIMARY KEY AUTOINCREMENT, appIdentityId INTEGER NOT NULL, sid TEXT NOT NULL,
  path TEXT NOT NULL, sidType TEXT NOT NULL, createdTime INTEGER NOT NULL, updatedTime INTEGER NOT NULL,
  removedTime INTEGER NOT NULL DEFAULT 0, localQuotaStartTime INTEGER NOT NULL DEFAULT 0,
  localQuotaInboundBytes INTEGER NOT NULL DEFAULT 0, localQuotaOutboundBytes INTEGER NOT NULL DEFAULT 0,
  internetQuotaStartTime INTEGER NOT NULL DEFAULT 0, internetQuotaInboundBytes INTEGER NOT NULL DEFAULT 0,
  internetQuotaOutboundBytes INTEGER NOT NULL DEFAULT 0);
CREATE TABLE localDevices (id INTEGER PRIMARY KEY AUTOINCREMENT, firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL, confidenceScore INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'live',
  lastOnlineTime INTEGER NOT NULL DEFAULT 0, bestName TEXT NULL, bestType TEXT NULL, bestVendor TEXT NULL,
  bestManufacturer TEXT NULL, bestModel TEXT NULL, bestIpAddr BLOB NULL, bestMacAddr BLOB NULL,
  primaryInterfaceLuid INTEGER NOT NULL DEFAULT 0, primaryInterfaceIndex INTEGER NOT NULL DEFAULT 0,
  primaryIdentifierSource TEXT NULL, primaryIdentifierKey TEXT NULL, primaryIdentifierValue TEXT NULL,
  descriptiveStale INTEGER NOT NULL DEFAULT 1, descriptiveComposedAt INTEGER NOT NULL DEFAULT 0);
CREATE TABLE localSecurityEvents (id INTEGER PRIMARY KEY AUTOINCREMENT, category TEXT NOT NULL,
  severity INTEGER NOT NULL, firstSeen INTEGER NOT NULL, lastSeen INTEGER NOT NULL,
  occurrences INTEGER NOT NULL DEFAULT 1, interfaceIndex INTEGER NOT NULL DEFAULT 0,
  addressFamily INTEGER NOT NULL DEFAULT 0, ipAddr BLOB NULL, macAddr BLOB NULL, priorMacAddr BLOB NULL,
  deviceId INTEGER NULL, subjectKey TEXT NULL, detail TEXT NULL, acknowledged INTEGER NOT NULL DEFAULT 0,
  muted INTEGER NOT NULL DEFAULT 0, evidenceTime INTEGER NOT NULL DEFAULT 0,
  analysisStatus INTEGER NOT NULL DEFAULT 0, analysisJson TEXT NULL, analysisSource INTEGER NOT NULL DEFAULT 0,
  analyzedAt INTEGER NULL, appIdentityId INTEGER NULL, evidenceWindowSeconds INTEGER NOT NULL DEFAULT 0,
  evidenceRecordCount INTEGER NOT NULL DEFAULT 0, evidenceAttemptCount INTEGER NOT NULL DEFAULT 0,
  evidenceRemoteCount INTEGER NOT NULL DEFAULT 0);
CREATE TABLE discardEvents (id INTEGER PRIMARY KEY AUTOINCREMENT, eventTime INTEGER NOT NULL,
  filterId INTEGER NOT NULL, layerId INTEGER NOT NULL, direction INTEGER NOT NULL, zone INTEGER NOT NULL,
  addressFamily INTEGER NOT NULL, protocol INTEGER NOT NULL, localAddr BLOB NOT NULL, remoteAddr BLOB NOT NULL,
  localPort INTEGER NOT NULL, remotePort INTEGER NOT NULL, interfaceIndex INTEGER NOT NULL,
  subInterfaceIndex INTEGER NOT NULL, compartmentId INTEGER NOT NULL, discardModule INTEGER NOT NULL,
  discardReason INTEGER NOT NULL, processId INTEGER NOT NULL, processPath TEXT NULL, appIdentityId INTEGER NULL,
  filterPurpose INTEGER NOT NULL DEFAULT 0, flags INTEGER NOT NULL, ingestMode INTEGER NOT NULL,
  sampleWeight INTEGER NOT NULL, coalescedCount INTEGER NOT NULL, resolutionStatus INTEGER NOT NULL DEFAULT 0,
  resolutionPatternId INTEGER NULL, resolutionSource INTEGER NOT NULL DEFAULT 0, resolvedAt INTEGER NULL);
INSERT INTO appIdentities(id, identityKind, identityKey, createdTime, updatedTime)
  VALUES (1, 'path', 'sid:|path:c:\\old\\a.exe', 0, 0), (2, 'system', 'SYSTEM', 500, 500);
INSERT INTO apps(id, appIdentityId, sid, path, sidType, createdTime, updatedTime)
  VALUES (1, 1, '', 'C:\\old\\a.exe', 'none', 0, 0), (2, 2, '', 'SYSTEM', 'none', 500, 500);
INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, localAddr,
  remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, discardModule,
  discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount)
  VALUES (1, 0, 0, 0, 0, 4, 17, X'0A000001', X'0A000002', 137, 137, 1, 0, 1, 1, 4, 0, 4, 0, 1, 1);
"

# Versions 3 and 5 kept evidence in securityEventEvidence; 3 still recorded
# outbound block storms.
for v in 3 5; do
  sqlite3 "v$v.db" "$old_tables
CREATE TABLE securityEventEvidence (eventId INTEGER PRIMARY KEY, evidenceJson TEXT NOT NULL);
INSERT INTO securityEventEvidence VALUES (1, '{}');
INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen)
  VALUES ('outboundBlockStorm', 50, 10, 10), ('newDevice', 20, 11, 11);
INSERT INTO schemaMeta VALUES ('schemaVersion', '$v');"
done

router_tables="
CREATE TABLE routerKeys (id INTEGER PRIMARY KEY AUTOINCREMENT, mac TEXT NOT NULL, protocol TEXT NOT NULL,
  port INTEGER NOT NULL, keyType TEXT NOT NULL, fingerprint TEXT NOT NULL, lastObserved TEXT NOT NULL,
  revision INTEGER NOT NULL, firstSeen INTEGER NOT NULL, lastSeen INTEGER NOT NULL, address TEXT NOT NULL,
  deviceId INTEGER NOT NULL DEFAULT 0, certificate TEXT NOT NULL DEFAULT '', UNIQUE(mac, protocol, port, keyType));
CREATE TABLE routerKeyHistory (id INTEGER PRIMARY KEY AUTOINCREMENT, keyId INTEGER NOT NULL,
  observedAt INTEGER NOT NULL, evidenceJson TEXT NOT NULL);
CREATE TABLE routerKeyEvidence (eventId INTEGER PRIMARY KEY REFERENCES localSecurityEvents(id) ON DELETE CASCADE,
  keyId INTEGER NOT NULL, category TEXT NOT NULL, evidenceJson TEXT NOT NULL);
-- Router 00:11:... names two devices: no inventory link. Router 02:aa:... names live device 7 whose
-- best hardware address is its MAC, but is locally administered.
INSERT INTO localDevices(id, firstSeen, lastSeen, confidenceScore, status, bestMacAddr)
  VALUES (5, 1, 1, 1, 'live', X'001122334455'), (7, 1, 1, 1, 'live', X'02AABBCCDDEE');
INSERT INTO routerKeys(mac, protocol, port, keyType, fingerprint, lastObserved, revision, firstSeen, lastSeen,
  address, deviceId) VALUES
  ('00:11:22:33:44:55', 'SSH', 22, 'ssh-ed25519', 'fpA', 'fpB', 1, 100, 200, '10.0.0.1', 5),
  ('00:11:22:33:44:55', 'TLS', 443, 'rsa', 'fpA', '', 1, 90, 250, '10.0.0.1', 6),
  ('02:AA:BB:CC:DD:EE', 'SSH', 22, 'ssh-rsa', 'fpE', 'fpE', 1, 300, 310, '10.0.1.1', 7);
INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES
  (1, 300, '{\"fingerprint\":\"fpA\",\"priorFingerprint\":\"fpC\",\"previousFingerprint\":\"\",\"other\":\"fpX\"}');
INSERT INTO localSecurityEvents(id, category, severity, firstSeen, lastSeen)
  VALUES (40, 'routerSshKeyChanged', 80, 400, 400);
INSERT INTO routerKeyEvidence VALUES (40, 1, 'routerSshKeyChanged', '{\"lastObserved\":\"fpD\"}');
"

sqlite3 v7.db "$old_tables $router_tables INSERT INTO schemaMeta VALUES ('schemaVersion', '7');"

cp v7.db v7-big-evidence.db
python3 - v7-big-evidence.db <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES (1, 500, ?)",
           ('{"fingerprint":"' + 'f' * (512 * 1024) + '"}',))
db.commit()
PY

sqlite3 v8.db "$old_tables $router_tables INSERT INTO schemaMeta VALUES ('schemaVersion', '8');"
sqlite3 v10.db "$old_tables INSERT INTO schemaMeta VALUES ('schemaVersion', '10');"

printf 'This is a text file that happens to be named like the stats database.\n%.0s' {1..20} > not-sqlite.db
head -c 6000 v8.db > truncated.db
