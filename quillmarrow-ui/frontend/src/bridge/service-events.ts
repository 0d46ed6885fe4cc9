import { listen } from "./native-bridge";
import { asRecord, flag, isRecord, num, text } from "../lib/normalise";

export interface ServiceEvent {
  method: string;
  message: string;
  serverTimeUnixMs: number;
}
export interface ServiceConnectionState {
  connected: boolean;
  status: string;
  errorMessage: string;
}
export interface ServiceMessage {
  message: string;
}
export interface StateChange {
  domain: string;
  keys: string[];
  revision: number;
}
export interface PendingChange {
  pendingCount: number;
  added: { appIdentityId: number; name: string }[];
}
export interface SecuritySignal {
  id: number;
  category: string;
  severity: number;
  isNew: boolean;
  requiresAttention: boolean;
  notify?: boolean;
}
export interface SecurityEventsChange {
  events: SecuritySignal[];
}
export interface LocalDevicesChange {
  reason: string;
  runId: number;
}
export interface DiscardsChange {
  eventCount: number;
}

export const initialConnectionState = (): ServiceConnectionState => ({
  connected: false,
  status: "reconnecting",
  errorMessage: "",
});

export function parseStateChange(body: unknown): StateChange | null {
  const record = asRecord(body);
  if (typeof record.domain !== "string" || typeof record.revision !== "number" || !Array.isArray(record.keys)) return null;
  return {
    domain: record.domain,
    revision: record.revision,
    keys: record.keys.filter((key): key is string => typeof key === "string"),
  };
}

export function parsePendingChange(body: unknown): PendingChange {
  const record = asRecord(body);
  const added = Array.isArray(record.added)
    ? record.added.filter(isRecord).map((item) => ({ appIdentityId: num(item.appIdentityId), name: text(item.name) }))
    : [];
  return { pendingCount: num(record.pendingCount), added };
}

export function parseSecuritySignal(item: Record<string, unknown>): SecuritySignal {
  const signal: SecuritySignal = {
    id: num(item.id),
    category: text(item.category),
    severity: num(item.severity),
    isNew: flag(item.new),
    requiresAttention: flag(item.requiresAttention) || flag(item.new),
  };
  if (typeof item.notify === "boolean") signal.notify = item.notify;
  return signal;
}

export function parseSecurityEventsChange(body: unknown): SecurityEventsChange {
  const record = asRecord(body);
  return { events: Array.isArray(record.events) ? record.events.filter(isRecord).map(parseSecuritySignal) : [] };
}

export function parseLocalDevicesChange(body: unknown): LocalDevicesChange {
  const record = asRecord(body);
  return { reason: text(record.reason), runId: num(record.runId) };
}

export function parseDiscardsChange(body: unknown): DiscardsChange {
  return { eventCount: num(asRecord(body).eventCount) };
}

type Listener<T> = (value: T) => void;

class ListenerSet<T> {
  private readonly listeners = new Set<Listener<T>>();
  add(listener: Listener<T>): () => void {
    // A wrapper gives each subscription its own identity, so one function may subscribe twice.
    const entry: Listener<T> = (value) => listener(value);
    this.listeners.add(entry);
    return () => this.listeners.delete(entry);
  }
  emit(value: T): void {
    for (const listener of [...this.listeners]) listener(value);
  }
}

const rawEvents = new ListenerSet<ServiceEvent>();
const stateChanges = new ListenerSet<StateChange>();
const pendingChanges = new ListenerSet<PendingChange>();
const securityChanges = new ListenerSet<SecurityEventsChange>();
const deviceChanges = new ListenerSet<LocalDevicesChange>();
const discardChanges = new ListenerSet<DiscardsChange>();
const connectionStates = new ListenerSet<ServiceConnectionState>();
const goodbyes = new ListenerSet<ServiceMessage>();
const protocolErrors = new ListenerSet<ServiceMessage>();

const registrations = new Map<string, Promise<unknown>>();

function ensureNative(event: string, handler: (payload: unknown) => void): void {
  if (registrations.has(event)) return;
  const registration = listen(event, handler).catch(() => undefined);
  registrations.set(event, registration);
}

const topicParsers: Record<string, (body: unknown) => void> = {
  "state.changed": (body) => {
    const change = parseStateChange(body);
    if (change) stateChanges.emit(change);
    else if (import.meta.env.DEV) console.debug("Ignored invalid state.changed payload", body);
  },
  "firewall.pending_changed": (body) => pendingChanges.emit(parsePendingChange(body)),
  "security.events_changed": (body) => securityChanges.emit(parseSecurityEventsChange(body)),
  "local_devices.changed": (body) => deviceChanges.emit(parseLocalDevicesChange(body)),
  "discards.changed": (body) => discardChanges.emit(parseDiscardsChange(body)),
};

export function dispatchServiceEvent(payload: unknown): void {
  const record = asRecord(payload);
  const event: ServiceEvent = {
    method: text(record.method),
    message: text(record.message),
    serverTimeUnixMs: num(record.serverTimeUnixMs),
  };
  rawEvents.emit(event);
  const parse = Object.prototype.hasOwnProperty.call(topicParsers, event.method) ? topicParsers[event.method] : undefined;
  if (!parse) return;
  let body: unknown;
  try {
    body = JSON.parse(event.message);
  } catch {
    return;
  }
  parse(body);
}

function normaliseConnection(payload: unknown): ServiceConnectionState {
  const record = asRecord(payload);
  return { connected: flag(record.connected), status: text(record.status), errorMessage: text(record.errorMessage) };
}

const subscribeServiceEvents = <T>(set: ListenerSet<T>) => (listener: Listener<T>) => {
  const remove = set.add(listener);
  ensureNative("service://event", dispatchServiceEvent);
  return remove;
};

export const onServiceEvent = subscribeServiceEvents(rawEvents);
export const onStateChanged = subscribeServiceEvents(stateChanges);
export const onPendingChanged = subscribeServiceEvents(pendingChanges);
export const onSecurityEventsChanged = subscribeServiceEvents(securityChanges);
export const onLocalDevicesChanged = subscribeServiceEvents(deviceChanges);
export const onDiscardsChanged = subscribeServiceEvents(discardChanges);

export function onConnectionState(listener: Listener<ServiceConnectionState>): () => void {
  const remove = connectionStates.add(listener);
  ensureNative("service://connection-state", (payload) => connectionStates.emit(normaliseConnection(payload)));
  return remove;
}

const messageOf = (payload: unknown): ServiceMessage => ({ message: text(asRecord(payload).message) });

export function onServiceGoodbye(listener: Listener<ServiceMessage>): () => void {
  const remove = goodbyes.add(listener);
  ensureNative("service://goodbye", (payload) => goodbyes.emit(messageOf(payload)));
  return remove;
}

export function onProtocolError(listener: Listener<ServiceMessage>): () => void {
  const remove = protocolErrors.add(listener);
  ensureNative("service://protocol-error", (payload) => protocolErrors.emit(messageOf(payload)));
  return remove;
}

export { normaliseConnection };
