import { appDisplayName } from "../lib/app-identity";
import { asRecord, flag, isRecord, num, text, type JsonRecord } from "../lib/normalise";

// One recorded discard as every blocked-activity screen reads it, and the event log's
// filters and request body. Times are kept in Unix milliseconds.

export type DiscardDirection = "inbound" | "outbound";
export type DiscardZone = "localNetwork" | "internet";
export type LayerKind = "inboundTransport" | "aleAuthRecvAccept" | "aleAuthConnect" | "unknown";
export type IngestMode = "normal" | "coalescing" | "summaryOnly" | "emergencyDrop";
export type DiscardCause = "blockingRule" | "background" | "transportFailure" | "unclassified";

export interface DiscardEvent {
  id: number;
  time: number;
  direction: DiscardDirection;
  zone: DiscardZone;
  layerKind: LayerKind;
  layerId: number;
  addressFamily: number;
  protocol: number;
  localAddr: string;
  remoteAddr: string;
  localPort: number;
  remotePort: number;
  interfaceIndex: number;
  subInterfaceIndex: number;
  compartmentId: number;
  discardModule: number;
  discardReason: number;
  hasDiscardMetadata: boolean;
  metadataLoss: boolean;
  loopback: boolean;
  filterId: number;
  processId: number;
  processPath: string;
  appIdentityId: number;
  ingestMode: IngestMode;
  sampleWeight: number;
  coalescedCount: number;
  localPortService: string;
  remotePortService: string;
  remoteName: string;
  remoteDeviceId: number;
  remoteDeviceName: string;
  resolutionStatus: number;
  noisePatternId: number;
  noiseKey: string;
  noiseLabel: string;
}

export interface DiscardGroup {
  event: DiscardEvent;
  eventCount: number;
  packets: number;
  firstSeen: number;
  lastSeen: number;
}

export interface DiscardFilters {
  windowSeconds: number;
  direction?: DiscardDirection;
  zone?: DiscardZone;
  layerKinds?: LayerKind[];
  protocol?: number;
  localPort?: number;
  remotePort?: number;
  interfaceIndex?: number;
  remoteAddr?: string;
  process?: string;
  processPath?: string;
  appIdentityId?: number;
  filterId?: number;
  filterSnapshotId?: string;
  filterRuleGroup?: boolean;
  cause?: DiscardCause;
  excludeNoise?: boolean;
  securityDetectionScope?: boolean;
}

export const LAYER_KINDS: readonly LayerKind[] = ["inboundTransport", "aleAuthRecvAccept", "aleAuthConnect"];
export const DISCARD_CAUSES: readonly DiscardCause[] = ["blockingRule", "background", "transportFailure", "unclassified"];

const ms = (seconds: unknown) => num(seconds) * 1000;

export const parseDirection = (value: unknown): DiscardDirection => (value === 1 || value === "outbound" ? "outbound" : "inbound");
export const parseZone = (value: unknown): DiscardZone => (value === 1 || value === "internet" ? "internet" : "localNetwork");
export const parseLayerKind = (value: unknown): LayerKind =>
  LAYER_KINDS.includes(value as LayerKind) ? (value as LayerKind) : "unknown";

const INGEST_MODES: IngestMode[] = ["normal", "coalescing", "summaryOnly", "emergencyDrop"];
export function parseIngestMode(value: unknown): IngestMode {
  if (typeof value === "number" && value >= 1 && value <= 3 && Number.isInteger(value)) return INGEST_MODES[value];
  return INGEST_MODES.includes(value as IngestMode) && value !== "normal" ? (value as IngestMode) : "normal";
}

export function parseDiscardEvent(item: JsonRecord): DiscardEvent {
  return {
    id: num(item.id),
    time: ms(item.time),
    direction: parseDirection(item.direction),
    zone: parseZone(item.zone),
    layerKind: parseLayerKind(item.layerKind),
    layerId: num(item.layerId),
    addressFamily: num(item.addressFamily),
    protocol: num(item.protocol),
    localAddr: text(item.localAddr),
    remoteAddr: text(item.remoteAddr),
    localPort: num(item.localPort),
    remotePort: num(item.remotePort),
    interfaceIndex: num(item.interfaceIndex),
    subInterfaceIndex: num(item.subInterfaceIndex),
    compartmentId: num(item.compartmentId),
    discardModule: num(item.discardModule),
    discardReason: num(item.discardReason),
    hasDiscardMetadata: flag(item.hasDiscardMetadata),
    metadataLoss: flag(item.metadataLoss),
    loopback: flag(item.loopback),
    filterId: num(item.filterId),
    processId: num(item.processId),
    processPath: text(item.processPath),
    appIdentityId: num(item.appIdentityId),
    ingestMode: parseIngestMode(item.ingestMode),
    sampleWeight: num(item.sampleWeight),
    coalescedCount: num(item.coalescedCount),
    localPortService: text(item.localPortService),
    remotePortService: text(item.remotePortService),
    remoteName: text(item.remoteName),
    remoteDeviceId: num(item.remoteDeviceId),
    remoteDeviceName: text(item.remoteDeviceName),
    resolutionStatus: num(item.resolutionStatus),
    noisePatternId: num(item.noisePatternId),
    noiseKey: text(item.noiseKey),
    noiseLabel: text(item.noiseLabel),
  };
}

export const parseDiscardGroup = (item: JsonRecord): DiscardGroup => ({
  event: parseDiscardEvent(asRecord(item.event)),
  eventCount: num(item.eventCount),
  packets: num(item.packets),
  firstSeen: ms(item.firstSeen),
  lastSeen: ms(item.lastSeen),
});

export const listOf = <T>(value: unknown, parse: (item: JsonRecord) => T): T[] => (Array.isArray(value) ? value.filter(isRecord).map(parse) : []);

export interface DiscardPaging {
  limit: number;
  beforeId?: number;
  offset?: number;
  grouped?: boolean;
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** The body of list_discard_events: only the keys that are set, in a fixed order. */
export function discardRequestBody(filters: DiscardFilters, paging: DiscardPaging): Record<string, unknown> {
  const body: Record<string, unknown> = { windowSeconds: filters.windowSeconds };
  if (filters.direction) body.direction = filters.direction === "outbound" ? 1 : 0;
  if (filters.zone) body.zone = filters.zone === "internet" ? 1 : 0;
  const kinds = (filters.layerKinds ?? []).filter((kind) => kind !== "unknown");
  if (kinds.length > 0) body.layerKinds = kinds;
  if (isNumber(filters.protocol)) body.protocol = filters.protocol;
  if (isNumber(filters.localPort)) body.localPort = filters.localPort;
  if (isNumber(filters.remotePort)) body.remotePort = filters.remotePort;
  if (isNumber(filters.interfaceIndex) && filters.interfaceIndex > 0) body.interfaceIndex = filters.interfaceIndex;
  if (filters.remoteAddr) body.remoteAddr = filters.remoteAddr;
  if (filters.process) body.process = filters.process;
  if (typeof filters.processPath === "string") body.processPath = filters.processPath;
  if (isNumber(filters.appIdentityId)) body.appIdentityId = filters.appIdentityId;
  if (isNumber(filters.filterId)) body.filterId = filters.filterId;
  if (filters.filterRuleGroup === true) body.filterRuleGroup = true;
  if (filters.excludeNoise === true) body.excludeNoise = true;
  if (filters.securityDetectionScope === true) body.securityDetectionScope = true;
  if (filters.filterSnapshotId) body.filterSnapshotId = filters.filterSnapshotId;
  if (filters.cause) body.cause = filters.cause;
  if (isNumber(paging.beforeId) && paging.beforeId > 0) body.beforeId = paging.beforeId;
  body.limit = paging.limit;
  if (paging.grouped) body.grouped = true;
  if (isNumber(paging.offset) && paging.offset > 0) body.offset = paging.offset;
  return body;
}

/** Every filter unset but the period, with background traffic shown. */
export const clearedFilters = (windowSeconds: number): DiscardFilters => ({ windowSeconds, excludeNoise: false });

export function filtersActive(filters: DiscardFilters): boolean {
  return (
    filters.direction !== undefined ||
    filters.zone !== undefined ||
    filters.securityDetectionScope === true ||
    (filters.layerKinds?.length ?? 0) > 0 ||
    filters.protocol !== undefined ||
    filters.localPort !== undefined ||
    filters.remotePort !== undefined ||
    !!filters.remoteAddr ||
    !!filters.process ||
    filters.processPath !== undefined ||
    filters.appIdentityId !== undefined ||
    filters.filterId !== undefined ||
    filters.cause !== undefined ||
    filters.excludeNoise === true ||
    (filters.interfaceIndex ?? 0) > 0
  );
}

/** Repeats of one group while paging: the same traffic pair, and for outbound the same app. */
export function groupIdentity(event: DiscardEvent): string {
  const outbound = event.direction === "outbound";
  return [
    event.direction,
    event.zone,
    event.layerId,
    event.addressFamily,
    event.protocol,
    event.remoteAddr,
    outbound ? event.remotePort : event.localPort,
    outbound ? `${event.appIdentityId}|${event.processPath}` : "",
  ].join("|");
}

const IPV4 = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;
const IPV6 = /^[0-9a-fA-F:]+$/;

/** The search box's text as a remote-address or a process filter. */
export function classifySearch(raw: string): { remoteAddr?: string; process?: string } {
  const query = raw.trim();
  if (query === "") return {};
  if ((query.includes(":") && IPV6.test(query)) || IPV4.test(query)) return { remoteAddr: query };
  return { process: query };
}

/** "System" for the system process, else the path's last component (the whole path when that is empty). */
export function processDisplayName(path: string, processId = 0): string {
  const system = appDisplayName({ processId, path });
  if (system) return system;
  if (path === "") return "";
  const last = path.split(/[\\/]/).pop() ?? "";
  return last === "" ? path : last;
}

export const LAYER_KIND_TITLES: Record<LayerKind, [string, string]> = {
  inboundTransport: ["discards.kind.inboundTransport.title", "Silent inbound drop"],
  aleAuthRecvAccept: ["discards.kind.aleAuthRecvAccept.title", "Inbound connection denied"],
  aleAuthConnect: ["discards.kind.aleAuthConnect.title", "Outbound connection blocked"],
  unknown: ["discards.kind.unknown.title", "Discarded packet"],
};

export const LAYER_KIND_ACCENT: Record<LayerKind, string> = {
  inboundTransport: "bg-sky-500/15 text-sky-600 dark:text-sky-400",
  aleAuthRecvAccept: "bg-violet-500/15 text-violet-600 dark:text-violet-400",
  aleAuthConnect: "bg-amber-500/15 text-amber-600 dark:text-amber-400",
  unknown: "bg-muted text-muted-foreground",
};

export const RECORDING_MODE_LABELS: Record<IngestMode, string> = {
  normal: "Normal",
  coalescing: "Coalescing",
  summaryOnly: "Summary only",
  emergencyDrop: "Emergency drop",
};
