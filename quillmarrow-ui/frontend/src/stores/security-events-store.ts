import { onConnectionState, onSecurityEventsChanged } from "../bridge/service-events";
import { failureText } from "../lib/normalise";
import { listSecurityEvents } from "../security/security-commands";
import { isInformationalBand, severityBand } from "../security/security-event-presentation";
import type { SecurityEvent } from "../security/security-event-records";
import { createSnapshotStore } from "./store";

export interface SecurityEventsSnapshot {
  threats: SecurityEvent[];
  info: SecurityEvent[];
  infoTotal: number;
  infoUnacknowledged: number;
  unacknowledgedIds: unknown[];
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  revision: number;
}

const EVENTS_DEBOUNCE_MS = 150;

let sequence = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
const store = createSnapshotStore<SecurityEventsSnapshot>(
  { threats: [], info: [], infoTotal: 0, infoUnacknowledged: 0, unacknowledgedIds: [], status: "idle", error: "", revision: 0 },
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

async function refresh(): Promise<void> {
  const mine = ++sequence;
  if (store.getSnapshot().status === "idle") store.update({ status: "loading" });
  try {
    const list = await listSecurityEvents();
    if (mine !== sequence) return;
    store.update({ ...list, status: "ready", error: "", revision: store.getSnapshot().revision + 1 });
  } catch (failure) {
    if (mine === sequence) store.update({ status: "error", error: failureText(failure) });
  }
}

export const securityEventsStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh };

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
