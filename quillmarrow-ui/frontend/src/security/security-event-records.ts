import { asRecord, flag, isRecord, num, text, type JsonRecord } from "../lib/normalise";

// Security events as the service sends them, normalised: times in milliseconds,
// numbers 0 and texts "" where the reply holds something else.
export type SourceNameAssociation = "recordedDevice" | "observedHostname" | "inventoryAddress" | "none";
export type SourceMacAssociation = "event" | "stableBinding" | "none";

export interface SecurityEvent {
  id: number;
  category: string;
  severity: number;
  firstSeen: number;
  lastSeen: number;
  analyzedAt: number;
  occurrences: number;
  interfaceIndex: number;
  addressFamily: number;
  ip: string;
  mac: string;
  priorMac: string;
  deviceId: number;
  deviceName: string;
  sourceName: string;
  sourceNameAssociation: SourceNameAssociation;
  sourceMac: string;
  sourceMacAssociation: SourceMacAssociation;
  subjectKey: string;
  detail: string;
  acknowledged: boolean;
  muted: boolean;
  routerEvidence: JsonRecord | null;
  analysisStatus: number;
  analysisSource: number;
  appIdentityId: number;
  evidenceWindowSeconds: number;
  evidenceRecordCount: number;
  evidenceAttemptCount: number;
  evidenceRemoteCount: number;
}

export interface SecurityEventList {
  threats: SecurityEvent[];
  info: SecurityEvent[];
  infoTotal: number;
  infoUnacknowledged: number;
  unacknowledgedIds: unknown[];
}

const milliseconds = (seconds: unknown) => num(seconds) * 1000;

const NAME_ASSOCIATIONS: readonly SourceNameAssociation[] = ["recordedDevice", "observedHostname", "inventoryAddress", "none"];
const MAC_ASSOCIATIONS: readonly SourceMacAssociation[] = ["event", "stableBinding", "none"];

function sourceName(item: JsonRecord): { name: string; association: SourceNameAssociation } {
  const given = NAME_ASSOCIATIONS.find((a) => a === item.sourceNameAssociation);
  const named = text(item.sourceName) || text(item.deviceName);
  let name: string;
  let association: SourceNameAssociation;
  if (given === undefined) {
    name = named;
    association = name !== "" && num(item.deviceId) > 0 ? "recordedDevice" : "none";
  } else {
    name = given === "recordedDevice" ? named : given === "none" ? "" : text(item.sourceName);
    association = given;
  }
  return { name, association: name === "" ? "none" : association };
}

function sourceMac(item: JsonRecord): { mac: string; association: SourceMacAssociation } {
  const given = MAC_ASSOCIATIONS.find((a) => a === item.sourceMacAssociation);
  let mac: string;
  let association: SourceMacAssociation;
  if (given === undefined) {
    mac = text(item.mac);
    association = "event";
  } else {
    mac = given === "event" ? text(item.sourceMac) || text(item.mac) : given === "stableBinding" ? text(item.sourceMac) : "";
    association = given;
  }
  return { mac, association: mac === "" ? "none" : association };
}

export function parseSecurityEvent(value: unknown): SecurityEvent {
  const item = asRecord(value);
  const name = sourceName(item);
  const mac = sourceMac(item);
  return {
    id: num(item.id),
    category: text(item.category),
    severity: num(item.severity),
    firstSeen: milliseconds(item.firstSeen),
    lastSeen: milliseconds(item.lastSeen),
    analyzedAt: milliseconds(item.analyzedAt),
    occurrences: num(item.occurrences),
    interfaceIndex: num(item.interfaceIndex),
    addressFamily: num(item.addressFamily),
    ip: text(item.ip),
    mac: text(item.mac),
    priorMac: text(item.priorMac),
    deviceId: num(item.deviceId),
    deviceName: text(item.deviceName),
    sourceName: name.name,
    sourceNameAssociation: name.association,
    sourceMac: mac.mac,
    sourceMacAssociation: mac.association,
    subjectKey: text(item.subjectKey),
    detail: text(item.detail),
    acknowledged: flag(item.acknowledged),
    muted: flag(item.muted),
    routerEvidence: isRecord(item.routerEvidence) ? item.routerEvidence : null,
    analysisStatus: num(item.analysisStatus),
    analysisSource: num(item.analysisSource),
    appIdentityId: num(item.appIdentityId),
    evidenceWindowSeconds: num(item.evidenceWindowSeconds),
    evidenceRecordCount: num(item.evidenceRecordCount),
    evidenceAttemptCount: num(item.evidenceAttemptCount),
    evidenceRemoteCount: num(item.evidenceRemoteCount),
  };
}

const events = (value: unknown) => (Array.isArray(value) ? value.filter(isRecord).map(parseSecurityEvent) : []);

export function parseSecurityEventList(value: unknown): SecurityEventList {
  const reply = asRecord(value);
  return {
    threats: events(reply.threats),
    info: events(reply.info),
    infoTotal: num(reply.infoTotal),
    infoUnacknowledged: num(reply.infoUnacknowledged),
    unacknowledgedIds: Array.isArray(reply.unacknowledgedIds) ? reply.unacknowledgedIds : [],
  };
}
