import { invoke } from "../../../bridge/native-bridge";
import { isRecord, parseJsonText, type JsonRecord } from "../../../lib/normalise";

// The security overview of this computer, read strictly: a reply that breaks its shape
// fails as a whole, so the panels never mix a damaged reading into their signals.
// Times arrive in Unix seconds and are kept in milliseconds.

export type ObservationState = "listening" | "connected" | "observed";

export interface ServiceObservation {
  state: ObservationState;
  loopback: boolean;
  family: 4 | 6;
  localPort: number;
  localAddress: string;
  remoteAddress: string;
  remotePort: number;
  scopeId: number;
  processId: number;
  appId: number;
  appIdentityId: number;
  appName: string;
  appPath: string;
  lastSeen: number;
}

export interface SecurityOverview {
  checkedAt: number;
  driverAvailable: boolean;
  firewallEnabled: boolean;
  trafficStopped: boolean;
  portScanEnabled: boolean;
  serviceDetectionEnabled: boolean;
  discardTelemetryEnabled: boolean;
  historyEnabled: boolean;
  liveComplete: boolean;
  unattributedConnections: number;
  liveError: string;
  historyError: string;
  historySince: number;
  historyCheckedAt: number;
  historyTotal: number;
  endpoints: ServiceObservation[];
  contacts: ServiceObservation[];
}

export const OVERVIEW_TEXTS = {
  incomplete: "Incomplete security overview response.",
  observations: "Invalid service observations.",
  state: "Invalid service observation state.",
  endpoint: "Invalid service endpoint.",
  number: "Invalid security observation number.",
  text: "Invalid security observation text.",
} as const;

export const MAX_OBSERVATIONS = 1024;

const FLAGS = [
  "driverAvailable", "firewallEnabled", "trafficStopped", "portScanEnabled", "serviceDetectionEnabled",
  "discardTelemetryEnabled", "historyEnabled", "liveComplete",
] as const;
const STATES: readonly ObservationState[] = ["listening", "connected", "observed"];

const fail = (message: string): never => {
  throw new Error(message);
};

function count(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : fail(OVERVIEW_TEXTS.number);
}

const words = (value: unknown): string => (typeof value === "string" ? value : fail(OVERVIEW_TEXTS.text));

function observation(value: unknown): ServiceObservation {
  const item: JsonRecord = isRecord(value) ? value : fail(OVERVIEW_TEXTS.state);
  if (!STATES.includes(item.state as ObservationState) || typeof item.loopback !== "boolean") fail(OVERVIEW_TEXTS.state);
  const family = item.family;
  const port = item.localPort;
  if ((family !== 4 && family !== 6) || typeof port !== "number" || !Number.isInteger(port) || port < 1 || port > 65535) fail(OVERVIEW_TEXTS.endpoint);
  return {
    state: item.state as ObservationState,
    loopback: item.loopback as boolean,
    family: family as 4 | 6,
    localPort: port as number,
    remotePort: count(item.remotePort),
    scopeId: count(item.scopeId),
    processId: count(item.processId),
    appId: count(item.appId),
    appIdentityId: item.appIdentityId === undefined ? 0 : count(item.appIdentityId),
    lastSeen: count(item.lastSeen) * 1000,
    localAddress: words(item.localAddress),
    remoteAddress: words(item.remoteAddress),
    appName: words(item.appName),
    appPath: item.appPath === undefined ? "" : words(item.appPath),
  };
}

function observations(value: unknown): ServiceObservation[] {
  if (!Array.isArray(value) || value.length > MAX_OBSERVATIONS) fail(OVERVIEW_TEXTS.observations);
  return (value as unknown[]).map(observation);
}

export function parseSecurityOverview(reply: unknown): SecurityOverview {
  const record: JsonRecord = isRecord(reply) ? reply : fail(OVERVIEW_TEXTS.incomplete);
  const flags = Object.fromEntries(
    FLAGS.map((name) => [name, typeof record[name] === "boolean" ? record[name] : fail(OVERVIEW_TEXTS.incomplete)]),
  ) as Record<(typeof FLAGS)[number], boolean>;
  return {
    ...flags,
    checkedAt: count(record.checkedAt) * 1000,
    unattributedConnections: count(record.unattributedConnections),
    historySince: count(record.historySince) * 1000,
    historyCheckedAt: count(record.historyCheckedAt) * 1000,
    historyTotal: count(record.historyTotal),
    liveError: words(record.liveError),
    historyError: words(record.historyError),
    endpoints: observations(record.endpoints),
    contacts: observations(record.contacts),
  };
}

export const getSecurityOverview = async (): Promise<SecurityOverview> => parseSecurityOverview(parseJsonText(await invoke("get_security_overview")));
