#include "database/schema.h"

namespace quill {

const char kSchemaScript[] = R"SQL(
CREATE TABLE IF NOT EXISTS schemaMeta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS appIdentities (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  identityKind TEXT NOT NULL,
  identityKey TEXT NOT NULL,
  memberCount INTEGER NOT NULL DEFAULT 0,
  createdTime INTEGER NOT NULL,
  updatedTime INTEGER NOT NULL,
  removedTime INTEGER NOT NULL DEFAULT 0,
  localQuotaStartTime INTEGER NOT NULL DEFAULT 0,
  localQuotaInboundBytes INTEGER NOT NULL DEFAULT 0,
  localQuotaOutboundBytes INTEGER NOT NULL DEFAULT 0,
  internetQuotaStartTime INTEGER NOT NULL DEFAULT 0,
  internetQuotaInboundBytes INTEGER NOT NULL DEFAULT 0,
  internetQuotaOutboundBytes INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_app_identities_key ON appIdentities(identityKind, identityKey);
CREATE TABLE IF NOT EXISTS appIdentityAcknowledgements (
  -- Absence means newly discovered. Review acknowledgement never changes firewall policy.
  appIdentityId INTEGER PRIMARY KEY,
  acknowledgedTime INTEGER NOT NULL,
  FOREIGN KEY(appIdentityId) REFERENCES appIdentities(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS appIdentityFirewallPolicy (
  appIdentityId INTEGER PRIMARY KEY,
  fwActionIn INTEGER NOT NULL DEFAULT 0,
  fwActionOut INTEGER NOT NULL DEFAULT 0,
  updatedTime INTEGER NOT NULL,
  FOREIGN KEY(appIdentityId) REFERENCES appIdentities(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS pendingFirewallApprovals (
  appIdentityId INTEGER PRIMARY KEY,
  appId INTEGER NOT NULL DEFAULT 0,
  appPath TEXT NOT NULL DEFAULT '',
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  inbound INTEGER NOT NULL DEFAULT 0,
  outbound INTEGER NOT NULL DEFAULT 0,
  protocol INTEGER NOT NULL DEFAULT 0,
  attemptCount INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(appIdentityId) REFERENCES appIdentities(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_pending_firewall_approvals_last_seen ON pendingFirewallApprovals(lastSeen DESC);
CREATE TABLE IF NOT EXISTS pendingFirewallApprovalEndpoints (
  appIdentityId INTEGER NOT NULL,
  endpoint TEXT NOT NULL,
  lastSeen INTEGER NOT NULL,
  PRIMARY KEY(appIdentityId, endpoint),
  FOREIGN KEY(appIdentityId) REFERENCES pendingFirewallApprovals(appIdentityId) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_pending_firewall_endpoints_last_seen ON pendingFirewallApprovalEndpoints(appIdentityId, lastSeen DESC);
CREATE TABLE IF NOT EXISTS appFirewallFilterAttribution (
  filterId INTEGER NOT NULL,
  installedTime INTEGER NOT NULL,
  retiredTime INTEGER NOT NULL DEFAULT 0,
  appId INTEGER NOT NULL DEFAULT 0,
  appIdentityId INTEGER NOT NULL DEFAULT 0,
  appPath TEXT NOT NULL,
  identitySid TEXT NOT NULL DEFAULT '',
  containerKind INTEGER NOT NULL DEFAULT 0,
  decision INTEGER NOT NULL DEFAULT 0,
  scope INTEGER NOT NULL DEFAULT 3,
  purpose INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(filterId, installedTime)
);
CREATE INDEX IF NOT EXISTS idx_filter_attribution_active ON appFirewallFilterAttribution(filterId, retiredTime, installedTime DESC);
CREATE TABLE IF NOT EXISTS apps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  appIdentityId INTEGER NOT NULL,
  sid TEXT NOT NULL,
  path TEXT NOT NULL,
  sidType TEXT NOT NULL,
  createdTime INTEGER NOT NULL,
  updatedTime INTEGER NOT NULL,
  removedTime INTEGER NOT NULL DEFAULT 0,
  localQuotaStartTime INTEGER NOT NULL DEFAULT 0,
  localQuotaInboundBytes INTEGER NOT NULL DEFAULT 0,
  localQuotaOutboundBytes INTEGER NOT NULL DEFAULT 0,
  internetQuotaStartTime INTEGER NOT NULL DEFAULT 0,
  internetQuotaInboundBytes INTEGER NOT NULL DEFAULT 0,
  internetQuotaOutboundBytes INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(appIdentityId) REFERENCES appIdentities(id)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_apps_sid_path ON apps(sid, path);
CREATE INDEX IF NOT EXISTS idx_apps_identity ON apps(appIdentityId);
CREATE INDEX IF NOT EXISTS idx_apps_sid ON apps(sid);
CREATE INDEX IF NOT EXISTS idx_apps_path ON apps(path);
CREATE INDEX IF NOT EXISTS idx_apps_path_nocase ON apps(path COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS appMetadata (
  appId INTEGER PRIMARY KEY,
  displayName TEXT,
  productName TEXT,
  companyName TEXT,
  description TEXT,
  fileVersion TEXT,
  originalFileName TEXT,
  packageFamilyName TEXT,
  packageFullName TEXT,
  publisherName TEXT,
  aumid TEXT,
  serviceDisplayName TEXT,
  iconToken TEXT NOT NULL DEFAULT 'default:unknown',
  metadataStatus TEXT NOT NULL DEFAULT 'pending',
  source TEXT,
  sourceFingerprint TEXT,
  lastError TEXT,
  executableExists INTEGER NOT NULL DEFAULT 0,
  executableCheckedTime INTEGER NOT NULL DEFAULT 0,
  containingFolder TEXT,
  signatureStatus TEXT NOT NULL DEFAULT 'notApplicable',
  signatureSigner TEXT,
  signatureMessage TEXT,
  signatureCheckedTime INTEGER NOT NULL DEFAULT 0,
  metadataUpdatedTime INTEGER NOT NULL DEFAULT 0,
  iconUpdatedTime INTEGER NOT NULL DEFAULT 0,
  metadataRevision INTEGER NOT NULL DEFAULT 0,
  iconRevision INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(appId) REFERENCES apps(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_app_metadata_status ON appMetadata(metadataStatus, metadataUpdatedTime);
CREATE INDEX IF NOT EXISTS idx_app_metadata_icon_token ON appMetadata(iconToken);
CREATE TABLE IF NOT EXISTS cnnStats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  appIdentityId INTEGER NOT NULL,
  appId INTEGER NOT NULL,
  drvFlowId INTEGER,
  userSid TEXT,
  direction INTEGER NOT NULL,
  zone INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  addressFamily INTEGER NOT NULL,
  protocol INTEGER NOT NULL,
  localAddr BLOB NOT NULL,
  remoteAddr BLOB NOT NULL,
  localPort INTEGER NOT NULL,
  remotePort INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  createTime INTEGER NOT NULL,
  closeTime INTEGER NULL,
  updatedTime INTEGER NOT NULL,
  bucketStart INTEGER NOT NULL,
  bucketEnd INTEGER NOT NULL,
  inboundBytes INTEGER NOT NULL DEFAULT 0,
  outboundBytes INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(appIdentityId) REFERENCES appIdentities(id),
  FOREIGN KEY(appId) REFERENCES apps(id)
);
CREATE INDEX IF NOT EXISTS idx_cnn_stats_bucket_start ON cnnStats(bucketStart);
CREATE INDEX IF NOT EXISTS idx_cnn_stats_identity_bucket ON cnnStats(appIdentityId, bucketStart);
CREATE TABLE IF NOT EXISTS ipMetadata (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  addressFamily INTEGER NOT NULL,
  address BLOB NOT NULL,
  name TEXT NOT NULL,
  normalizedName TEXT NOT NULL,
  source TEXT NOT NULL,
  recordType TEXT NOT NULL,
  confidence INTEGER NOT NULL,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  expiresAt INTEGER NOT NULL,
  hitCount INTEGER NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_ip_metadata_unique ON ipMetadata(addressFamily, address, normalizedName, source, recordType);
CREATE INDEX IF NOT EXISTS idx_ip_metadata_address ON ipMetadata(addressFamily, address);
CREATE INDEX IF NOT EXISTS idx_ip_metadata_name ON ipMetadata(normalizedName);
CREATE TABLE IF NOT EXISTS users (
  sid TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  lastLookupTime INTEGER NOT NULL DEFAULT 0,
  updatedTime INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS appStats (
  bucketStart INTEGER NOT NULL,
  appIdentityId INTEGER NOT NULL,
  zone INTEGER NOT NULL,
  inboundBytes INTEGER NOT NULL DEFAULT 0,
  outboundBytes INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(bucketStart, appIdentityId, zone),
  FOREIGN KEY(appIdentityId) REFERENCES appIdentities(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_app_stats_zone_bucket ON appStats(zone, bucketStart);
CREATE INDEX IF NOT EXISTS idx_app_stats_zone_identity_bucket ON appStats(zone, appIdentityId, bucketStart);
CREATE TABLE IF NOT EXISTS quotaCounters (
  zone INTEGER PRIMARY KEY,
  startTime INTEGER NOT NULL,
  inboundBytes INTEGER NOT NULL DEFAULT 0,
  outboundBytes INTEGER NOT NULL DEFAULT 0,
  updatedTime INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS localDevices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  confidenceScore INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'live',
  lastOnlineTime INTEGER NOT NULL DEFAULT 0,
  bestName TEXT NULL,
  bestType TEXT NULL,
  bestVendor TEXT NULL,
  bestManufacturer TEXT NULL,
  bestModel TEXT NULL,
  bestIpAddr BLOB NULL,
  bestMacAddr BLOB NULL,
  primaryInterfaceLuid INTEGER NOT NULL DEFAULT 0,
  primaryInterfaceIndex INTEGER NOT NULL DEFAULT 0,
  primaryIdentifierSource TEXT NULL,
  primaryIdentifierKey TEXT NULL,
  primaryIdentifierValue TEXT NULL,
  descriptiveStale INTEGER NOT NULL DEFAULT 1,
  descriptiveComposedAt INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_local_devices_last_seen ON localDevices(lastSeen);
CREATE INDEX IF NOT EXISTS idx_local_devices_online ON localDevices(lastOnlineTime);
CREATE INDEX IF NOT EXISTS idx_local_devices_mac ON localDevices(primaryInterfaceLuid, bestMacAddr);
CREATE TABLE IF NOT EXISTS localDiscoveryRuns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL,
  reason TEXT NOT NULL,
  status TEXT NOT NULL,
  queuedTime INTEGER NOT NULL,
  startedTime INTEGER NOT NULL DEFAULT 0,
  completedTime INTEGER NOT NULL DEFAULT 0,
  startAddress TEXT NULL,
  endAddress TEXT NULL,
  maxHosts INTEGER NOT NULL DEFAULT 0,
  probeTimeoutMs INTEGER NOT NULL DEFAULT 0,
  overallTimeoutSeconds INTEGER NOT NULL DEFAULT 0,
  seedCount INTEGER NOT NULL DEFAULT 0,
  candidateHostCount INTEGER NOT NULL DEFAULT 0,
  detectionCount INTEGER NOT NULL DEFAULT 0,
  serviceCount INTEGER NOT NULL DEFAULT 0,
  metadataCount INTEGER NOT NULL DEFAULT 0,
  errorMessage TEXT NULL
);
CREATE INDEX IF NOT EXISTS idx_local_discovery_runs_status ON localDiscoveryRuns(status, startedTime);
CREATE INDEX IF NOT EXISTS idx_local_discovery_runs_mode ON localDiscoveryRuns(mode, queuedTime);
CREATE TABLE IF NOT EXISTS localDeviceDetections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  deviceId INTEGER NULL,
  runId INTEGER NULL,
  detectionTime INTEGER NOT NULL,
  source TEXT NOT NULL,
  reason TEXT NOT NULL,
  evidenceLevel INTEGER NOT NULL,
  interfaceLuid INTEGER NOT NULL DEFAULT 0,
  interfaceIndex INTEGER NOT NULL DEFAULT 0,
  addressFamily INTEGER NOT NULL,
  ipAddr BLOB NOT NULL,
  macAddr BLOB NULL,
  protocol INTEGER NOT NULL,
  direction INTEGER NOT NULL,
  localPort INTEGER NOT NULL,
  remotePort INTEGER NOT NULL,
  drvFlowId INTEGER NOT NULL,
  drvAppIndex INTEGER NOT NULL,
  observedFromTraffic INTEGER NOT NULL DEFAULT 0,
  discoveredByProbe INTEGER NOT NULL DEFAULT 0,
  confirmsAddressBinding INTEGER NOT NULL DEFAULT 0,
  isRouter INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(deviceId) REFERENCES localDevices(id),
  FOREIGN KEY(runId) REFERENCES localDiscoveryRuns(id)
);
CREATE INDEX IF NOT EXISTS idx_local_device_detections_time ON localDeviceDetections(detectionTime);
CREATE INDEX IF NOT EXISTS idx_local_device_detections_ip ON localDeviceDetections(addressFamily, ipAddr);
CREATE INDEX IF NOT EXISTS idx_local_device_detections_device ON localDeviceDetections(deviceId);
CREATE INDEX IF NOT EXISTS idx_local_device_detections_run ON localDeviceDetections(runId);
CREATE TABLE IF NOT EXISTS localDeviceAddresses (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  deviceId INTEGER NULL,
  detectionId INTEGER NULL,
  runId INTEGER NULL,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  source TEXT NOT NULL,
  reason TEXT NOT NULL,
  evidenceLevel INTEGER NOT NULL,
  interfaceLuid INTEGER NOT NULL DEFAULT 0,
  interfaceIndex INTEGER NOT NULL DEFAULT 0,
  addressFamily INTEGER NOT NULL,
  ipAddr BLOB NOT NULL,
  macAddr BLOB NULL,
  observedFromTraffic INTEGER NOT NULL DEFAULT 0,
  discoveredByProbe INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  UNIQUE(deviceId, addressFamily, ipAddr, interfaceIndex),
  FOREIGN KEY(deviceId) REFERENCES localDevices(id),
  FOREIGN KEY(runId) REFERENCES localDiscoveryRuns(id)
);
CREATE INDEX IF NOT EXISTS idx_local_device_addresses_device ON localDeviceAddresses(deviceId);
CREATE INDEX IF NOT EXISTS idx_local_device_addresses_ip ON localDeviceAddresses(interfaceIndex, addressFamily, ipAddr, lastSeen);
CREATE INDEX IF NOT EXISTS idx_local_device_addresses_addr ON localDeviceAddresses(addressFamily, ipAddr, interfaceIndex, lastSeen);
CREATE INDEX IF NOT EXISTS idx_local_device_addresses_mac ON localDeviceAddresses(interfaceIndex, macAddr);
CREATE TABLE IF NOT EXISTS localDeviceIdentifiers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  deviceId INTEGER NOT NULL,
  detectionId INTEGER NULL,
  runId INTEGER NULL,
  sourceProtocol TEXT NOT NULL,
  identifierKey TEXT NOT NULL,
  identifierValue TEXT NOT NULL,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  confidence INTEGER NOT NULL,
  isPrimary INTEGER NOT NULL DEFAULT 0,
  UNIQUE(deviceId, sourceProtocol, identifierKey, identifierValue),
  FOREIGN KEY(deviceId) REFERENCES localDevices(id),
  FOREIGN KEY(runId) REFERENCES localDiscoveryRuns(id)
);
CREATE INDEX IF NOT EXISTS idx_local_device_identifiers_device ON localDeviceIdentifiers(deviceId);
CREATE INDEX IF NOT EXISTS idx_local_device_identifiers_lookup ON localDeviceIdentifiers(sourceProtocol, identifierKey, identifierValue);
CREATE TABLE IF NOT EXISTS localDeviceServices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  deviceId INTEGER NULL,
  detectionId INTEGER NULL,
  runId INTEGER NULL,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  source TEXT NOT NULL,
  transport TEXT NOT NULL,
  port INTEGER NOT NULL,
  serviceName TEXT NULL,
  state TEXT NOT NULL,
  banner TEXT NULL,
  evidenceLevel INTEGER NOT NULL,
  addressFamily INTEGER NOT NULL,
  ipAddr BLOB NOT NULL,
  interfaceIndex INTEGER NOT NULL DEFAULT 0,
  UNIQUE(deviceId, transport, port),
  FOREIGN KEY(deviceId) REFERENCES localDevices(id),
  FOREIGN KEY(runId) REFERENCES localDiscoveryRuns(id)
);
CREATE INDEX IF NOT EXISTS idx_local_device_services_device ON localDeviceServices(deviceId);
CREATE INDEX IF NOT EXISTS idx_local_device_services_endpoint ON localDeviceServices(addressFamily, ipAddr, transport, port, lastSeen);
CREATE TABLE IF NOT EXISTS localDeviceMetadata (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  deviceId INTEGER NULL,
  detectionId INTEGER NULL,
  addressId INTEGER NULL,
  serviceId INTEGER NULL,
  runId INTEGER NULL,
  source TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  evidenceLevel INTEGER NOT NULL,
  createdTime INTEGER NOT NULL,
  UNIQUE(deviceId, source, key, value),
  FOREIGN KEY(deviceId) REFERENCES localDevices(id),
  FOREIGN KEY(runId) REFERENCES localDiscoveryRuns(id)
);
CREATE INDEX IF NOT EXISTS idx_local_device_metadata_device ON localDeviceMetadata(deviceId);
CREATE TABLE IF NOT EXISTS localAddressBindings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  interfaceIndex INTEGER NOT NULL,
  addressFamily INTEGER NOT NULL,
  ipAddr BLOB NOT NULL,
  macAddr BLOB NOT NULL,
  isRouter INTEGER NOT NULL DEFAULT 0,
  isGateway INTEGER NOT NULL DEFAULT 0,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  changeCount INTEGER NOT NULL DEFAULT 0,
  lastConfirmedTime INTEGER NOT NULL DEFAULT 0,
  candidateMacAddr BLOB NULL,
  candidateFirstSeen INTEGER NOT NULL DEFAULT 0,
  candidateLastSeen INTEGER NOT NULL DEFAULT 0,
  UNIQUE(interfaceIndex, addressFamily, ipAddr)
);
CREATE INDEX IF NOT EXISTS idx_local_bindings_mac ON localAddressBindings(addressFamily, macAddr);
CREATE INDEX IF NOT EXISTS idx_local_bindings_address ON localAddressBindings(addressFamily, ipAddr, interfaceIndex, lastConfirmedTime);
CREATE TABLE IF NOT EXISTS routerSettings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  settingsJson TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS routerDevices (
  mac TEXT PRIMARY KEY,
  deviceId INTEGER NOT NULL DEFAULT 0,
  deviceName TEXT NOT NULL DEFAULT '',
  addressesJson TEXT NOT NULL DEFAULT '[]',
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  notifyMacChanges INTEGER NOT NULL CHECK (notifyMacChanges IN (0, 1))
);
CREATE TABLE IF NOT EXISTS routerObservedKeys (
  fingerprint TEXT PRIMARY KEY,
  firstSeen INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS routerKeys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mac TEXT NOT NULL,
  protocol TEXT NOT NULL,
  port INTEGER NOT NULL,
  keyType TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  lastObserved TEXT NOT NULL,
  revision INTEGER NOT NULL,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  address TEXT NOT NULL,
  deviceId INTEGER NOT NULL DEFAULT 0,
  certificate TEXT NOT NULL DEFAULT '',
  UNIQUE(mac, protocol, port, keyType)
);
CREATE TABLE IF NOT EXISTS routerKeyHistory (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  keyId INTEGER NOT NULL,
  observedAt INTEGER NOT NULL,
  evidenceJson TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_router_key_history ON routerKeyHistory(keyId, observedAt);
CREATE TABLE IF NOT EXISTS routerDetectionSettings (
  category TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS routerKeyEvidence (
  eventId INTEGER PRIMARY KEY REFERENCES localSecurityEvents(id) ON DELETE CASCADE,
  keyId INTEGER NOT NULL,
  category TEXT NOT NULL,
  evidenceJson TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS localSecurityEvents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  category TEXT NOT NULL,
  severity INTEGER NOT NULL,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  occurrences INTEGER NOT NULL DEFAULT 1,
  interfaceIndex INTEGER NOT NULL DEFAULT 0,
  addressFamily INTEGER NOT NULL DEFAULT 0,
  ipAddr BLOB NULL,
  macAddr BLOB NULL,
  priorMacAddr BLOB NULL,
  deviceId INTEGER NULL,
  subjectKey TEXT NULL,
  detail TEXT NULL,
  acknowledged INTEGER NOT NULL DEFAULT 0,
  muted INTEGER NOT NULL DEFAULT 0,
  evidenceTime INTEGER NOT NULL DEFAULT 0,
  analysisStatus INTEGER NOT NULL DEFAULT 0,
  analysisJson TEXT NULL,
  analysisSource INTEGER NOT NULL DEFAULT 0,
  analyzedAt INTEGER NULL,
  appIdentityId INTEGER NULL,
  evidenceWindowSeconds INTEGER NOT NULL DEFAULT 0,
  evidenceRecordCount INTEGER NOT NULL DEFAULT 0,
  evidenceAttemptCount INTEGER NOT NULL DEFAULT 0,
  evidenceRemoteCount INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY(deviceId) REFERENCES localDevices(id)
);
CREATE INDEX IF NOT EXISTS idx_local_sec_events_time ON localSecurityEvents(lastSeen);
CREATE INDEX IF NOT EXISTS idx_local_sec_events_cat ON localSecurityEvents(category, severity, lastSeen);
CREATE INDEX IF NOT EXISTS idx_local_sec_events_device ON localSecurityEvents(deviceId);
CREATE INDEX IF NOT EXISTS idx_local_sec_events_muted_time ON localSecurityEvents(muted, lastSeen);
CREATE TABLE IF NOT EXISTS discardEvents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  eventTime INTEGER NOT NULL,
  filterId INTEGER NOT NULL,
  filterSnapshotId INTEGER NOT NULL DEFAULT 0,
  layerId INTEGER NOT NULL,
  direction INTEGER NOT NULL,
  zone INTEGER NOT NULL,
  addressFamily INTEGER NOT NULL,
  protocol INTEGER NOT NULL,
  localAddr BLOB NOT NULL,
  remoteAddr BLOB NOT NULL,
  localPort INTEGER NOT NULL,
  remotePort INTEGER NOT NULL,
  interfaceIndex INTEGER NOT NULL,
  subInterfaceIndex INTEGER NOT NULL,
  compartmentId INTEGER NOT NULL,
  discardModule INTEGER NOT NULL,
  discardReason INTEGER NOT NULL,
  processId INTEGER NOT NULL,
  processPath TEXT NULL,
  appIdentityId INTEGER NULL,
  filterPurpose INTEGER NOT NULL DEFAULT 0,
  flags INTEGER NOT NULL,
  ingestMode INTEGER NOT NULL,
  sampleWeight INTEGER NOT NULL,
  coalescedCount INTEGER NOT NULL,
  resolutionStatus INTEGER NOT NULL DEFAULT 0,
  resolutionPatternId INTEGER NULL,
  resolutionSource INTEGER NOT NULL DEFAULT 0,
  resolvedAt INTEGER NULL
);
CREATE INDEX IF NOT EXISTS idx_discard_events_time ON discardEvents(eventTime);
CREATE INDEX IF NOT EXISTS idx_discard_events_filter ON discardEvents(filterId, layerId);
CREATE INDEX IF NOT EXISTS idx_discard_events_pending ON discardEvents(resolutionStatus) WHERE resolutionStatus = 0;
CREATE INDEX IF NOT EXISTS idx_discard_events_identity_time ON discardEvents(appIdentityId, eventTime);
CREATE INDEX IF NOT EXISTS idx_discard_events_snapshot ON discardEvents(filterSnapshotId) WHERE filterSnapshotId > 0;
CREATE TABLE IF NOT EXISTS discardReplyEvidence (
  discardId INTEGER PRIMARY KEY REFERENCES discardEvents(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  lastSendTime INTEGER NOT NULL,
  flowId INTEGER NOT NULL,
  driverSession INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS discardFilterSnapshots (
  id INTEGER PRIMARY KEY,
  filterId INTEGER NOT NULL,
  observedTime INTEGER NOT NULL,
  filterKey TEXT NOT NULL,
  providerKey TEXT NOT NULL,
  sublayerKey TEXT NOT NULL,
  layerKey TEXT NOT NULL,
  calloutKey TEXT NOT NULL,
  filterName TEXT NOT NULL,
  providerName TEXT NOT NULL,
  sublayerName TEXT NOT NULL,
  actionType TEXT NOT NULL,
  attribution TEXT NOT NULL,
  resolved INTEGER NOT NULL,
  status TEXT NOT NULL,
  errorCode INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS discardFilterActivity (
  filterId INTEGER NOT NULL,
  layerId INTEGER NOT NULL,
  direction INTEGER NOT NULL,
  zone INTEGER NOT NULL,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  eventCount INTEGER NOT NULL,
  sampleWeight INTEGER NOT NULL,
  PRIMARY KEY(filterId, layerId, direction, zone)
);
CREATE TABLE IF NOT EXISTS discardTelemetryStats (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  updatedTime INTEGER NOT NULL,
  capacity INTEGER NOT NULL,
  ingestMode INTEGER NOT NULL,
  receivedEventCount INTEGER NOT NULL,
  droppedEventCount INTEGER NOT NULL,
  coalescedEventCount INTEGER NOT NULL,
  queueHighWaterMark INTEGER NOT NULL,
  eventsRemaining INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS discardCaptureLoss (
  id TEXT PRIMARY KEY NOT NULL,
  firstSeen INTEGER NOT NULL,
  lastSeen INTEGER NOT NULL,
  droppedEvents INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_discardCaptureLoss_time ON discardCaptureLoss(lastSeen);
CREATE TABLE IF NOT EXISTS noisePatterns (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source TEXT NOT NULL DEFAULT 'builtin',
  enabled INTEGER NOT NULL DEFAULT 1,
  builtinKey TEXT NULL UNIQUE,
  label TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  direction INTEGER NULL,
  zone INTEGER NULL,
  addressFamily INTEGER NULL,
  protocol INTEGER NULL,
  localPortMin INTEGER NULL,
  localPortMax INTEGER NULL,
  remotePortMin INTEGER NULL,
  remotePortMax INTEGER NULL,
  localAddrClass INTEGER NULL,
  remoteAddrClass INTEGER NULL,
  createdAt INTEGER NOT NULL,
  updatedAt INTEGER NOT NULL
);
)SQL";

}  // namespace quill
