import { asRecord, flag, isRecord, num, text, type JsonRecord } from "../lib/normalise";
import { parseAnalysisSummary, type AnalysisSummary } from "../security/security-event-detail";
import { listOf, parseDirection, parseIngestMode, parseZone, type DiscardDirection, type DiscardZone, type IngestMode } from "./discard-records";

// The service's prepared summary of one period of blocked activity, and the two filter
// descriptions that the event detail shares.

export type FilterStatus = "installed" | "disabled" | "notFound" | "unavailable" | "notRecorded";
export type Attribution = "quillMarrow" | "windowsFirewall" | "otherProvider" | "unresolved";

export interface FilterInfo {
  snapshotId: string;
  filterKey: string;
  providerKey: string;
  sublayerKey: string;
  layerKey: string;
  calloutKey: string;
  filterId: number;
  resolved: boolean;
  status: FilterStatus;
  errorCode: number;
  filterName: string;
  providerName: string;
  sublayerName: string;
  actionType: string;
  attribution: Attribution;
}

export interface RecordedAttribution {
  filterId: number;
  appId: number;
  appIdentityId: number;
  path: string;
  identitySid: string;
  containerKind: number;
  decision: "allow" | "deny" | "ask";
  scope: number;
  purpose: "emergencyStop" | "appPolicy";
  installedTime: number;
  retiredTime: number;
}

export interface OverviewTotals {
  events: number;
  packets: number;
  inbound: number;
  outbound: number;
  blockingRule: number;
  background: number;
  transportFailure: number;
  unclassified: number;
  metadataLoss: number;
  distinctInboundApps: number;
  distinctOutboundApps: number;
  unattributedInboundPackets: number;
  unattributedOutboundPackets: number;
  distinctInboundSources: number;
  distinctOutboundDestinations: number;
  distinctInboundPorts: number;
  distinctOutboundPorts: number;
  distinctBlockingFilters: number;
}

export interface OverviewApp {
  direction: DiscardDirection;
  appIdentityId: number;
  processPath: string;
  displayName: string;
  iconToken: string;
  events: number;
  packets: number;
  blockingPackets: number;
  distinctRemotes: number;
  distinctPorts: number;
  firstSeen: number;
  lastSeen: number;
}

export interface OverviewAddress {
  direction: DiscardDirection;
  ip: string;
  zone: DiscardZone;
  deviceId: number;
  deviceName: string;
  dnsName: string;
  events: number;
  packets: number;
  blockingPackets: number;
  backgroundPackets: number;
  distinctPorts: number;
  firstSeen: number;
  lastSeen: number;
}

export interface OverviewPort {
  direction: DiscardDirection;
  protocol: number;
  port: number;
  service: string;
  events: number;
  packets: number;
  blockingPackets: number;
  backgroundPackets: number;
  distinctPeers: number;
  firstSeen: number;
  lastSeen: number;
}

export interface OverviewIcmp {
  direction: DiscardDirection;
  protocol: number;
  type: number;
  events: number;
  packets: number;
  distinctPeers: number;
  lastSeen: number;
}

export interface OverviewRule {
  filterSnapshotId: string;
  historicalFilter: FilterInfo | null;
  filter: FilterInfo;
  recordedAttribution: RecordedAttribution | null;
  events: number;
  packets: number;
  firstSeen: number;
  lastSeen: number;
  runtimeFilterIds: number;
}

export interface CaptureLoss {
  id: string;
  firstSeen: number;
  lastSeen: number;
  droppedEvents: number;
}

export interface CaptureTelemetry {
  updatedTime: number;
  ingestMode: IngestMode;
  capacity: number;
  receivedEventCount: number;
  droppedEventCount: number;
  coalescedEventCount: number;
  queueHighWaterMark: number;
  eventsRemaining: number;
}

export interface DiscardOverview {
  windowSeconds: number;
  generatedAt: number;
  totals: OverviewTotals;
  inboundApps: OverviewApp[];
  outboundApps: OverviewApp[];
  inboundSources: OverviewAddress[];
  outboundDestinations: OverviewAddress[];
  inboundPorts: OverviewPort[];
  outboundPorts: OverviewPort[];
  icmpActivity: OverviewIcmp[];
  blockingFilters: OverviewRule[];
  filterCatalog: { entries: number; lookupCount: number; incompleteCount: number } | null;
  captureLosses: CaptureLoss[];
  telemetry: CaptureTelemetry | null;
  inspection: AnalysisSummary;
}

const ms = (seconds: unknown) => num(seconds) * 1000;
const FILTER_STATUSES: FilterStatus[] = ["installed", "disabled", "notFound", "unavailable"];
const ATTRIBUTIONS: Attribution[] = ["quillMarrow", "windowsFirewall", "otherProvider"];

export function parseFilterInfo(value: unknown): FilterInfo {
  const item = asRecord(value);
  return {
    snapshotId: text(item.snapshotId),
    filterKey: text(item.filterKey),
    providerKey: text(item.providerKey),
    sublayerKey: text(item.sublayerKey),
    layerKey: text(item.layerKey),
    calloutKey: text(item.calloutKey),
    filterId: num(item.filterId),
    resolved: flag(item.resolved),
    status: FILTER_STATUSES.includes(item.status as FilterStatus) ? (item.status as FilterStatus) : "notRecorded",
    errorCode: num(item.errorCode),
    filterName: text(item.filterName),
    providerName: text(item.providerName),
    sublayerName: text(item.sublayerName),
    actionType: text(item.actionType),
    attribution: ATTRIBUTIONS.includes(item.attribution as Attribution) ? (item.attribution as Attribution) : "unresolved",
  };
}

export function parseRecordedAttribution(item: JsonRecord): RecordedAttribution {
  return {
    filterId: num(item.filterId),
    appId: num(item.appId),
    appIdentityId: num(item.appIdentityId),
    path: text(item.path),
    identitySid: text(item.identitySid),
    containerKind: num(item.containerKind),
    decision: item.decision === "allow" || item.decision === "deny" ? item.decision : "ask",
    scope: num(item.scope),
    purpose: item.purpose === "emergencyStop" ? "emergencyStop" : "appPolicy",
    installedTime: num(item.installedTime),
    retiredTime: num(item.retiredTime),
  };
}

export const optionalFilter = (value: unknown): FilterInfo | null => (isRecord(value) ? parseFilterInfo(value) : null);
export const optionalAttribution = (value: unknown): RecordedAttribution | null => (isRecord(value) ? parseRecordedAttribution(value) : null);

const TOTAL_KEYS: (keyof OverviewTotals)[] = [
  "events", "packets", "inbound", "outbound", "blockingRule", "background", "transportFailure", "unclassified", "metadataLoss",
  "distinctInboundApps", "distinctOutboundApps", "unattributedInboundPackets", "unattributedOutboundPackets", "distinctInboundSources",
  "distinctOutboundDestinations", "distinctInboundPorts", "distinctOutboundPorts", "distinctBlockingFilters",
];

function parseTotals(value: unknown): OverviewTotals {
  const item = asRecord(value);
  return Object.fromEntries(TOTAL_KEYS.map((key) => [key, num(item[key])])) as unknown as OverviewTotals;
}

const parseApp = (item: JsonRecord): OverviewApp => ({
  direction: parseDirection(item.direction),
  appIdentityId: num(item.appIdentityId),
  processPath: text(item.processPath),
  displayName: text(item.displayName),
  iconToken: text(item.iconToken),
  events: num(item.events),
  packets: num(item.packets),
  blockingPackets: num(item.blockingPackets),
  distinctRemotes: num(item.distinctRemotes),
  distinctPorts: num(item.distinctPorts),
  firstSeen: ms(item.firstSeen),
  lastSeen: ms(item.lastSeen),
});

const parseAddress = (item: JsonRecord): OverviewAddress => ({
  direction: parseDirection(item.direction),
  ip: text(item.ip),
  zone: parseZone(item.zone),
  deviceId: num(item.deviceId),
  deviceName: text(item.deviceName),
  dnsName: text(item.dnsName),
  events: num(item.events),
  packets: num(item.packets),
  blockingPackets: num(item.blockingPackets),
  backgroundPackets: num(item.backgroundPackets),
  distinctPorts: num(item.distinctPorts),
  firstSeen: ms(item.firstSeen),
  lastSeen: ms(item.lastSeen),
});

const parsePort = (item: JsonRecord): OverviewPort => ({
  direction: parseDirection(item.direction),
  protocol: num(item.protocol),
  port: num(item.port),
  service: text(item.service),
  events: num(item.events),
  packets: num(item.packets),
  blockingPackets: num(item.blockingPackets),
  backgroundPackets: num(item.backgroundPackets),
  distinctPeers: num(item.distinctPeers),
  firstSeen: ms(item.firstSeen),
  lastSeen: ms(item.lastSeen),
});

const parseIcmp = (item: JsonRecord): OverviewIcmp => ({
  direction: parseDirection(item.direction),
  protocol: num(item.protocol),
  type: num(item.type),
  events: num(item.events),
  packets: num(item.packets),
  distinctPeers: num(item.distinctPeers),
  lastSeen: ms(item.lastSeen),
});

const parseRule = (item: JsonRecord): OverviewRule => ({
  filterSnapshotId: text(item.filterSnapshotId),
  historicalFilter: optionalFilter(item.historicalFilter),
  filter: parseFilterInfo(item.filter),
  recordedAttribution: optionalAttribution(item.recordedAttribution),
  events: num(item.events),
  packets: num(item.packets),
  firstSeen: ms(item.firstSeen),
  lastSeen: ms(item.lastSeen),
  runtimeFilterIds: Math.max(1, num(item.runtimeFilterIds)),
});

function parseTelemetry(value: unknown): CaptureTelemetry | null {
  if (!isRecord(value)) return null;
  return {
    updatedTime: ms(value.updatedTime),
    ingestMode: parseIngestMode(value.ingestMode),
    capacity: num(value.capacity),
    receivedEventCount: num(value.receivedEventCount),
    droppedEventCount: num(value.droppedEventCount),
    coalescedEventCount: num(value.coalescedEventCount),
    queueHighWaterMark: num(value.queueHighWaterMark),
    eventsRemaining: num(value.eventsRemaining),
  };
}

export function parseDiscardOverview(value: unknown): DiscardOverview {
  const reply = asRecord(value);
  const catalog = isRecord(reply.filterCatalog) ? reply.filterCatalog : null;
  return {
    windowSeconds: num(reply.windowSeconds),
    generatedAt: ms(reply.generatedAt),
    totals: parseTotals(reply.totals),
    inboundApps: listOf(reply.inboundApps, parseApp),
    outboundApps: listOf(reply.outboundApps, parseApp),
    inboundSources: listOf(reply.inboundSources, parseAddress),
    outboundDestinations: listOf(reply.outboundDestinations, parseAddress),
    inboundPorts: listOf(reply.inboundPorts, parsePort),
    outboundPorts: listOf(reply.outboundPorts, parsePort),
    icmpActivity: listOf(reply.icmpActivity, parseIcmp),
    blockingFilters: listOf(reply.blockingFilters, parseRule),
    filterCatalog: catalog
      ? { entries: num(catalog.entries), lookupCount: num(catalog.lookupCount), incompleteCount: num(catalog.incompleteCount) }
      : null,
    captureLosses: listOf(reply.captureLosses, (item) => ({
      id: text(item.id),
      firstSeen: ms(item.firstSeen),
      lastSeen: ms(item.lastSeen),
      droppedEvents: num(item.droppedEvents),
    })),
    telemetry: parseTelemetry(reply.telemetry),
    inspection: parseAnalysisSummary(reply.inspection),
  };
}

const ATTRIBUTION_LABELS: Record<Attribution, string> = {
  quillMarrow: "Quillmarrow rule",
  windowsFirewall: "Windows Defender Firewall",
  otherProvider: "Other WFP provider",
  unresolved: "Not attributed",
};
export const attributionLabel = (attribution: Attribution | string): string =>
  ATTRIBUTION_LABELS[attribution as Attribution] ?? ATTRIBUTION_LABELS.unresolved;

const STATUS_LABELS: Record<FilterStatus, string> = {
  installed: "Installed",
  disabled: "Installed but disabled",
  notFound: "No longer exists",
  unavailable: "Could not verify",
  notRecorded: "Not recorded",
};
export const filterStatusLabel = (translate: (key: string, options: { defaultValue: string }) => string, status: FilterStatus | string): string => {
  const known = (status in STATUS_LABELS ? status : "notRecorded") as FilterStatus;
  return translate(`discards.detail.filterStatus.${known}`, { defaultValue: STATUS_LABELS[known] });
};

/** The saved filter when it was resolved, else the one Windows reports now. */
export const effectiveFilter = (historical: FilterInfo | null, current: FilterInfo): FilterInfo =>
  historical && historical.resolved ? historical : current;

/** A filter's owner in words: the provider's name, else its attribution label. */
export const filterOwner = (filter: FilterInfo): string => filter.providerName || attributionLabel(filter.attribution);
