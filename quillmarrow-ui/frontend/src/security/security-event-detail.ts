import { appDisplayName } from "../lib/app-identity";
import { asRecord, flag, isRecord, num, text, type JsonRecord } from "../lib/normalise";
import { parseSecurityEvent, type SecurityEvent } from "./security-event-records";

// The records behind one security event, normalised like the event itself: times in
// milliseconds, numbers 0 and texts "" where the reply holds something else. The
// blocked-activity pages read the same sub-records, so each parser is exported.

export interface IpNameRecord {
  name: string;
  source: string;
  recordType: string;
  confidence: number;
  firstSeen: number;
  lastSeen: number;
  expiresAt: number;
  hitCount: number;
}

export interface AddressBindingRecord {
  mac: string;
  macVendor: string;
  isGateway: boolean;
  isRouter: boolean;
  changeCount: number;
  firstSeen: number;
  lastSeen: number;
}

export interface DeviceIdentifier {
  sourceProtocol: string;
  key: string;
  value: string;
  firstSeen: number;
  lastSeen: number;
  confidence: number;
  isPrimary: boolean;
}

export interface DeviceService {
  transport: string;
  port: number;
  serviceName: string;
  state: string;
  banner: string;
  source: string;
  firstSeen: number;
  lastSeen: number;
}

export interface DeviceMetadata {
  source: string;
  key: string;
  value: string;
  evidenceLevel: number;
}

export interface DeviceAddress {
  family: number;
  ip: string;
  mac: string;
  macVendor: string;
  source: string;
  firstSeen: number;
  lastSeen: number;
}

export interface LocalDeviceRecord {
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
  primaryIdentifier: { source: string; key: string; value: string };
  identifiers: DeviceIdentifier[];
  services: DeviceService[];
  metadata: DeviceMetadata[];
  addresses: DeviceAddress[];
}

export type PolicyAction = "allow" | "deny" | "ask";

export interface EventAppRecord {
  appId: number;
  appIdentityId: number;
  displayName: string;
  iconToken: string;
  identityKind: string;
  identityKey: string;
  sid: string;
  path: string;
  firewallPolicy: { incoming: PolicyAction; outgoing: PolicyAction };
}

export interface InboundActivity {
  localPort: number;
  protocol: number;
  attempts: number;
  lastSeen: number;
}

export interface OutboundActivity {
  ip: string;
  port: number;
  protocol: number;
  attempts: number;
  lastSeen: number;
}

export interface RecentActivity {
  kind: "inbound" | "outbound" | "none";
  windowHours: number;
  inbound: InboundActivity[];
  outbound: OutboundActivity[];
}

export interface AnalysisPattern {
  patternId: number;
  key: string;
  label: string;
  events: number;
  packets: number;
  lastSeen: number;
}

export interface AnalysisSummary {
  windowSeconds: number;
  scannedEvents: number;
  windowEvents: number;
  totalPackets: number;
  noisePackets: number;
  suspiciousPackets: number;
  pendingEvents: number;
  patterns: AnalysisPattern[];
}

export interface AnalysisResult {
  eventId: number;
  analysisStatus: number;
  analysisSource: number;
  analyzedAt: number;
  analysis: AnalysisSummary;
}

export type DeviceAssociation = "recorded" | "inventoryAddress" | "none";

export interface SecurityEventDetail {
  event: SecurityEvent;
  macVendor: string;
  priorMacVendor: string;
  interfaceName: string;
  macLocallyAdministered: boolean;
  ipNames: IpNameRecord[];
  binding: AddressBindingRecord | null;
  device: LocalDeviceRecord | null;
  deviceAssociation: DeviceAssociation;
  app: EventAppRecord | null;
  recentActivity: RecentActivity;
  analysis: AnalysisSummary | null;
}

const ms = (seconds: unknown) => num(seconds) * 1000;
const list = <T>(value: unknown, parse: (item: JsonRecord) => T): T[] => (Array.isArray(value) ? value.filter(isRecord).map(parse) : []);
const orNull = <T>(value: unknown, parse: (item: JsonRecord) => T): T | null => (isRecord(value) ? parse(value) : null);

export const parseIpName = (item: JsonRecord): IpNameRecord => ({
  name: text(item.name),
  source: text(item.source),
  recordType: text(item.recordType),
  confidence: num(item.confidence),
  firstSeen: ms(item.firstSeen),
  lastSeen: ms(item.lastSeen),
  expiresAt: ms(item.expiresAt),
  hitCount: num(item.hitCount),
});

export const parseAddressBinding = (item: JsonRecord): AddressBindingRecord => ({
  mac: text(item.mac),
  macVendor: text(item.macVendor),
  isGateway: flag(item.isGateway),
  isRouter: flag(item.isRouter),
  changeCount: num(item.changeCount),
  firstSeen: ms(item.firstSeen),
  lastSeen: ms(item.lastSeen),
});

export function parseLocalDevice(item: JsonRecord): LocalDeviceRecord {
  const primary = asRecord(item.primaryIdentifier);
  return {
    id: num(item.id),
    firstSeen: ms(item.firstSeen),
    lastSeen: ms(item.lastSeen),
    confidenceScore: num(item.confidenceScore),
    status: text(item.status),
    isOnline: flag(item.isOnline),
    displayName: text(item.displayName),
    bestName: text(item.bestName),
    bestType: text(item.bestType),
    bestVendor: text(item.bestVendor),
    bestManufacturer: text(item.bestManufacturer),
    bestModel: text(item.bestModel),
    ip: text(item.ip),
    mac: text(item.mac),
    macVendor: text(item.macVendor),
    macLocallyAdministered: flag(item.macLocallyAdministered),
    primaryInterfaceIndex: num(item.primaryInterfaceIndex),
    primaryIdentifier: { source: text(primary.source), key: text(primary.key), value: text(primary.value) },
    identifiers: list(item.identifiers, (row) => ({
      sourceProtocol: text(row.sourceProtocol),
      key: text(row.key),
      value: text(row.value),
      firstSeen: ms(row.firstSeen),
      lastSeen: ms(row.lastSeen),
      confidence: num(row.confidence),
      isPrimary: flag(row.isPrimary),
    })),
    services: list(item.services, (row) => ({
      transport: text(row.transport),
      port: num(row.port),
      serviceName: text(row.serviceName),
      state: text(row.state),
      banner: text(row.banner),
      source: text(row.source),
      firstSeen: ms(row.firstSeen),
      lastSeen: ms(row.lastSeen),
    })),
    metadata: list(item.metadata, (row) => ({ source: text(row.source), key: text(row.key), value: text(row.value), evidenceLevel: num(row.evidenceLevel) })),
    addresses: list(item.addresses, (row) => ({
      family: num(row.family),
      ip: text(row.ip),
      mac: text(row.mac),
      macVendor: text(row.macVendor),
      source: text(row.source),
      firstSeen: ms(row.firstSeen),
      lastSeen: ms(row.lastSeen),
    })),
  };
}

const policyAction = (value: unknown): PolicyAction => (value === "allow" || value === "deny" ? value : "ask");

export function parseEventApp(item: JsonRecord): EventAppRecord {
  const policy = asRecord(item.firewallPolicy);
  const name = text(item.displayName);
  return {
    appId: num(item.appId),
    appIdentityId: num(item.appIdentityId),
    displayName: appDisplayName(item, name),
    iconToken: text(item.iconToken),
    identityKind: text(item.identityKind),
    identityKey: text(item.identityKey),
    sid: text(item.sid),
    path: text(item.path),
    firewallPolicy: { incoming: policyAction(policy.incoming), outgoing: policyAction(policy.outgoing) },
  };
}

export function parseRecentActivity(value: unknown): RecentActivity {
  const item = asRecord(value);
  const kind = item.kind === "inbound" || item.kind === "outbound" ? item.kind : "none";
  return {
    kind,
    windowHours: num(item.windowHours) || 24,
    inbound: list(item.inbound, (row) => ({ localPort: num(row.localPort), protocol: num(row.protocol), attempts: num(row.attempts), lastSeen: ms(row.lastSeen) })),
    outbound: list(item.outbound, (row) => ({
      ip: text(row.ip),
      port: num(row.port),
      protocol: num(row.protocol),
      attempts: num(row.attempts),
      lastSeen: ms(row.lastSeen),
    })),
  };
}

export function parseAnalysisSummary(value: unknown): AnalysisSummary {
  const item = asRecord(value);
  return {
    windowSeconds: num(item.windowSeconds),
    scannedEvents: num(item.scannedEvents),
    windowEvents: num(item.windowEvents),
    totalPackets: num(item.totalPackets),
    noisePackets: num(item.noisePackets),
    suspiciousPackets: num(item.suspiciousPackets),
    pendingEvents: num(item.pendingEvents),
    patterns: list(item.patterns, (row) => ({
      patternId: num(row.patternId),
      key: text(row.key),
      label: text(row.label),
      events: num(row.events),
      packets: num(row.packets),
      lastSeen: ms(row.lastSeen),
    })),
  };
}

export function parseAnalysisResult(value: unknown): AnalysisResult {
  const item = asRecord(value);
  return {
    eventId: num(item.eventId),
    analysisStatus: num(item.analysisStatus),
    analysisSource: num(item.analysisSource),
    analyzedAt: ms(item.analyzedAt),
    analysis: parseAnalysisSummary(item.analysis),
  };
}

function deviceAssociation(given: unknown, device: LocalDeviceRecord | null, event: SecurityEvent): DeviceAssociation {
  if (given === "recorded" || given === "inventoryAddress") return given;
  if (!device) return "none";
  return event.deviceId > 0 ? "recorded" : "inventoryAddress";
}

export function parseSecurityEventDetail(value: unknown): SecurityEventDetail {
  const reply = asRecord(value);
  const event = parseSecurityEvent(asRecord(reply.event));
  const device = orNull(reply.device, parseLocalDevice);
  return {
    event,
    macVendor: text(reply.macVendor),
    priorMacVendor: text(reply.priorMacVendor),
    interfaceName: text(reply.interfaceName),
    macLocallyAdministered: flag(reply.macLocallyAdministered),
    ipNames: list(reply.ipNames, parseIpName),
    binding: orNull(reply.binding, parseAddressBinding),
    device,
    deviceAssociation: deviceAssociation(reply.deviceAssociation, device, event),
    app: orNull(reply.app, parseEventApp),
    recentActivity: parseRecentActivity(reply.recentActivity),
    analysis: orNull(reply.analysis, parseAnalysisSummary),
  };
}
