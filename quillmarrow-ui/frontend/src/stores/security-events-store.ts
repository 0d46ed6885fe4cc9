import { onConnectionState, onSecurityEventsChanged } from "../bridge/service-events";
import { failureText } from "../lib/normalise";
import { acknowledgeSecurityEvents, listSecurityEvents, setSecurityEventsMuted } from "../security/security-commands";
import { isInformationalBand, severityBand } from "../security/security-event-presentation";
import type { SecurityEvent } from "../security/security-event-records";
import { createSnapshotStore, useStore } from "./store";

export interface SecurityEventsSnapshot {
  threats: SecurityEvent[];
  info: SecurityEvent[];
  infoTotal: number;
  infoUnacknowledged: number;
  unacknowledgedIds: unknown[];
  /** whether informational events are listed, and whether the user chose that */
  showInfo: boolean;
  showInfoUserSet: boolean;
  /** event ids whose acknowledge or mute is in flight */
  acking: ReadonlySet<number>;
  muting: ReadonlySet<number>;
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  revision: number;
}

const EVENTS_DEBOUNCE_MS = 150;
// Above this many informational events the list shows threats only until the user asks.
const INFO_SHOWN_UP_TO = 50;

let sequence = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
const store = createSnapshotStore<SecurityEventsSnapshot>(
  {
    threats: [],
    info: [],
    infoTotal: 0,
    infoUnacknowledged: 0,
    unacknowledgedIds: [],
    showInfo: true,
    showInfoUserSet: false,
    acking: new Set(),
    muting: new Set(),
    status: "idle",
    error: "",
    revision: 0,
  },
  () => {
    onSecurityEventsChanged(() => {
      timer ??= setTimeout(() => {
        timer = null;
        void refresh();
      }, EVENTS_DEBOUNCE_MS);
    });
    onConnectionState((state) => {
      if (state.connected) void refresh();
    });
    void refresh();
  },
);

function sameEvent(a: SecurityEvent, b: SecurityEvent): boolean {
  for (const key in a) {
    const field = key as keyof SecurityEvent;
    if (a[field] === b[field]) continue;
    // router evidence is a fresh object in every reply
    if (field !== "routerEvidence" || JSON.stringify(a.routerEvidence) !== JSON.stringify(b.routerEvidence)) return false;
  }
  return true;
}

/** The new list with every unchanged event kept as the object shown before, and the old list itself when nothing changed. */
function keepUnchanged(previous: SecurityEvent[], next: SecurityEvent[]): SecurityEvent[] {
  const before = new Map(previous.map((event) => [event.id, event]));
  const kept = next.map((event) => {
    const old = before.get(event.id);
    return old && sameEvent(old, event) ? old : event;
  });
  return kept.length === previous.length && kept.every((event, i) => event === previous[i]) ? previous : kept;
}

const changeInFlight = (snapshot: SecurityEventsSnapshot) => snapshot.acking.size > 0 || snapshot.muting.size > 0;

async function refresh(): Promise<void> {
  // a list taken while a change runs would undo what the change is about to show
  if (changeInFlight(store.getSnapshot())) return;
  const mine = ++sequence;
  if (store.getSnapshot().status === "idle") store.update({ status: "loading" });
  try {
    const list = await listSecurityEvents();
    if (mine !== sequence) return;
    const current = store.getSnapshot();
    store.update({
      ...list,
      // rows and lists draw again only for what changed
      threats: keepUnchanged(current.threats, list.threats),
      info: keepUnchanged(current.info, list.info),
      showInfo: current.showInfoUserSet ? current.showInfo : list.infoTotal <= INFO_SHOWN_UP_TO,
      status: "ready",
      error: "",
      revision: current.revision + 1,
    });
  } catch (failure) {
    if (mine === sequence) store.update({ status: "error", error: failureText(failure) });
  }
}

const without = (set: ReadonlySet<number>, ids: readonly number[]) => new Set([...set].filter((id) => !ids.includes(id)));

/** Runs one change for the ids not already changing; the failure's text is shown after the refresh that follows. */
async function change(kind: "acking" | "muting", ids: readonly unknown[], run: (ids: number[]) => Promise<unknown>): Promise<void> {
  const before = store.getSnapshot();
  const busy = (id: number) => before.acking.has(id) || before.muting.has(id);
  const chosen = [...new Set(ids)].filter((id): id is number => typeof id === "number" && Number.isInteger(id) && id > 0 && !busy(id));
  if (chosen.length === 0) return;
  ++sequence;
  store.update({ [kind]: new Set([...before[kind], ...chosen]), error: "" });
  let failure: unknown = null;
  try {
    await run(chosen);
  } catch (caught) {
    failure = caught ?? "";
  }
  store.update({ [kind]: without(store.getSnapshot()[kind], chosen) });
  await refresh();
  if (failure !== null) store.update({ error: failureText(failure) });
}

const acknowledge = (ids: readonly unknown[]) => change("acking", ids, acknowledgeSecurityEvents);
const mute = (ids: readonly unknown[], muted: boolean) => change("muting", ids, (chosen) => setSecurityEventsMuted(chosen, muted));
const setShowInfo = (showInfo: boolean) => store.update({ showInfo, showInfoUserSet: true });

export const securityEventsStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh, acknowledge, mute, setShowInfo };
export const useSecurityEvents = () => useStore(securityEventsStore);

export const needsReview = (event: Pick<SecurityEvent, "acknowledged" | "muted">) => !event.acknowledged && !event.muted;

const openThreats = (snapshot: SecurityEventsSnapshot) => snapshot.threats.filter(needsReview);
const bandCount = (events: SecurityEvent[], band: "high" | "warning") => events.filter((e) => severityBand(e.severity) === band).length;

export function unreviewedCounts(snapshot: SecurityEventsSnapshot): { high: number; warning: number; info: number } {
  const open = openThreats(snapshot);
  return { high: bandCount(open, "high"), warning: bandCount(open, "warning"), info: snapshot.infoUnacknowledged };
}

export function hasUnreviewed(snapshot: SecurityEventsSnapshot): boolean {
  const counts = unreviewedCounts(snapshot);
  return counts.high !== 0 || counts.warning !== 0 || counts.info !== 0;
}

/** The tray's security count: open threats in the warning and high bands. */
export const unreviewedAttentionCount = (snapshot: SecurityEventsSnapshot) =>
  openThreats(snapshot).filter((e) => !isInformationalBand(severityBand(e.severity))).length;

export function heroState(snapshot: SecurityEventsSnapshot): "high" | "warning" | "ok" {
  const counts = unreviewedCounts(snapshot);
  return counts.high > 0 ? "high" : counts.warning > 0 ? "warning" : "ok";
}

export type SecurityBadgeTone = "error" | "warning" | "success" | "none";

export function badgeTone(snapshot: SecurityEventsSnapshot): SecurityBadgeTone {
  if (unreviewedCounts(snapshot).high > 0) return "error";
  if (openThreats(snapshot).length > 0) return "warning";
  return snapshot.infoUnacknowledged > 0 ? "success" : "none";
}

/** The sidebar badge: open high threats, else open warnings, else unacknowledged info events. */
export function badgeCount(snapshot: SecurityEventsSnapshot): number {
  const counts = unreviewedCounts(snapshot);
  return counts.high || counts.warning || counts.info;
}

/** The figures the Overview reads, in one record. */
export function securityFigures(snapshot: SecurityEventsSnapshot) {
  const attentionCount = unreviewedAttentionCount(snapshot);
  return {
    level: heroState(snapshot),
    reviewCount: attentionCount,
    badgeCount: badgeCount(snapshot),
    badgeTone: badgeTone(snapshot),
    attentionCount,
  };
}

/** All threats whatever their state, and every informational event the service counts. */
export function trackedCounts(snapshot: SecurityEventsSnapshot): { high: number; warning: number; info: number } {
  return { high: bandCount(snapshot.threats, "high"), warning: bandCount(snapshot.threats, "warning"), info: snapshot.infoTotal };
}

export const totalTracked = (snapshot: SecurityEventsSnapshot) => snapshot.threats.length + snapshot.infoTotal;

/** Threats alone while informational events are hidden and not forced, else both, newest last sighting first. */
export function visibleEvents(snapshot: SecurityEventsSnapshot, force = false): SecurityEvent[] {
  if (!snapshot.showInfo && !force) return snapshot.threats;
  return [...snapshot.threats, ...snapshot.info].sort((a, b) => b.lastSeen - a.lastSeen);
}
