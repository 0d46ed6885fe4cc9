import { asRecord, flag, isRecord, num, text, type JsonRecord } from "../lib/normalise";

export interface LocalDeviceEntry {
  id: number;
  firstSeen: number;
  lastSeen: number;
  confidenceScore: number;
  status: string;
  isOnline: boolean;
  displayName: string;
  bestName: string;
  bestType: string;
  bestVendor: string;
  bestManufacturer: string;
  bestModel: string;
  ip: string;
  mac: string;
  macVendor: string;
  macLocallyAdministered: boolean;
  primaryInterfaceIndex: number;
  isGateway: boolean;
  isRouter: boolean;
  ipCount: number;
  serviceCount: number;
}

export interface DiscoveryRun {
  id: number;
  mode: string;
  reason: string;
  status: string;
  queuedTime: number;
  startedTime: number;
  completedTime: number;
  startAddress: string;
  endAddress: string;
  candidateHostCount: number;
  detectionCount: number;
  serviceCount: number;
  metadataCount: number;
  errorMessage: string;
}

export interface RecentEndpoint {
  firstSeen: number;
  lastSeen: number;
  observationCount: number;
  interfaceIndex: number;
  interfaceName: string;
  addressFamily: number;
  ip: string;
  source: string;
  reason: string;
  protocol: number;
  direction: number;
  localPort: number;
  remotePort: number;
  observedFromTraffic: boolean;
  discoveredByProbe: boolean;
  sawInbound: boolean;
  sawOutbound: boolean;
}

export interface RecentEndpointList {
  serverTime: number;
  totalCount: number;
  retentionSeconds: number;
  capacity: number;
  evictedCount: number;
  endpoints: RecentEndpoint[];
}

export interface LocalDeviceList {
  devices: LocalDeviceEntry[];
  totalCount: number;
  staleDescriptiveCount: number;
  composePending: boolean;
  lastScan: DiscoveryRun | null;
}

export interface PruneResult {
  devicesMerged: number;
  devicesDeleted: number;
  detectionsMoved: number;
  detectionsDeleted: number;
  addressesMoved: number;
  rowsDeleted: number;
  securityEventsMoved: number;
}

/** seconds from the service as Unix milliseconds */
export const ms = (value: unknown): number => num(value) * 1000;

export const records = (value: unknown): JsonRecord[] => (Array.isArray(value) ? value.filter(isRecord) : []);

export function parseDeviceEntry(value: unknown): LocalDeviceEntry {
  const r = asRecord(value);
  return {
    id: num(r.id),
    firstSeen: ms(r.firstSeen),
    lastSeen: ms(r.lastSeen),
    confidenceScore: num(r.confidenceScore),
    status: text(r.status),
    isOnline: flag(r.isOnline),
    displayName: text(r.displayName),
    bestName: text(r.bestName),
    bestType: text(r.bestType),
    bestVendor: text(r.bestVendor),
    bestManufacturer: text(r.bestManufacturer),
    bestModel: text(r.bestModel),
    ip: text(r.ip),
    mac: text(r.mac),
    macVendor: text(r.macVendor),
    macLocallyAdministered: flag(r.macLocallyAdministered),
    primaryInterfaceIndex: num(r.primaryInterfaceIndex),
    isGateway: flag(r.isGateway),
    isRouter: flag(r.isRouter),
    ipCount: num(r.ipCount),
    serviceCount: num(r.serviceCount),
  };
}

export function parseDiscoveryRun(value: unknown): DiscoveryRun | null {
  if (!isRecord(value)) return null;
  return {
    id: num(value.id),
    mode: text(value.mode),
    reason: text(value.reason),
    status: text(value.status),
    queuedTime: ms(value.queuedTime),
    startedTime: ms(value.startedTime),
    completedTime: ms(value.completedTime),
    startAddress: text(value.startAddress),
    endAddress: text(value.endAddress),
    candidateHostCount: num(value.candidateHostCount),
    detectionCount: num(value.detectionCount),
    serviceCount: num(value.serviceCount),
    metadataCount: num(value.metadataCount),
    errorMessage: text(value.errorMessage),
  };
}

export function parseDeviceList(value: unknown): LocalDeviceList {
  const r = asRecord(value);
  return {
    devices: records(r.devices).map(parseDeviceEntry),
    totalCount: num(r.totalCount),
    staleDescriptiveCount: num(r.staleDescriptiveCount),
    composePending: flag(r.composePending),
    lastScan: parseDiscoveryRun(r.lastScan),
  };
}

function parseRecentEndpoint(r: JsonRecord): RecentEndpoint {
  return {
    firstSeen: ms(r.firstSeen),
    lastSeen: ms(r.lastSeen),
    observationCount: num(r.observationCount),
    interfaceIndex: num(r.interfaceIndex),
    interfaceName: text(r.interfaceName),
    addressFamily: num(r.addressFamily),
    ip: text(r.ip),
    source: text(r.source),
    reason: text(r.reason),
    protocol: num(r.protocol),
    direction: num(r.direction),
    localPort: num(r.localPort),
    remotePort: num(r.remotePort),
    observedFromTraffic: flag(r.observedFromTraffic),
    discoveredByProbe: flag(r.discoveredByProbe),
    sawInbound: flag(r.sawInbound),
    sawOutbound: flag(r.sawOutbound),
  };
}

export function parseRecentEndpoints(value: unknown): RecentEndpointList {
  const r = asRecord(value);
  return {
    serverTime: ms(r.serverTimeUnixSeconds),
    totalCount: num(r.totalCount),
    retentionSeconds: num(r.retentionSeconds),
    capacity: num(r.capacity),
    evictedCount: num(r.evictedCount),
    endpoints: records(r.endpoints).map(parseRecentEndpoint),
  };
}

export function parsePruneResult(value: unknown): PruneResult {
  const r = asRecord(value);
  return {
    devicesMerged: num(r.devicesMerged),
    devicesDeleted: num(r.devicesDeleted),
    detectionsMoved: num(r.detectionsMoved),
    detectionsDeleted: num(r.detectionsDeleted),
    addressesMoved: num(r.addressesMoved),
    rowsDeleted: num(r.rowsDeleted),
    securityEventsMoved: num(r.securityEventsMoved),
  };
}
