import { invoke } from "../bridge/native-bridge";
import { onConnectionState, onSecurityEventsChanged } from "../bridge/service-events";
import { asRecord, failureText, flag, isRecord, num, parseJsonText, text } from "../lib/normalise";
import { createSnapshotStore } from "./store";

// The event list as far as the shell's banner, badge and tray count need it.
export interface SecurityEventSummary {
  id: number;
  category: string;
  severity: number;
  acknowledged: boolean;
  muted: boolean;
}
export interface SecurityEventsSnapshot {
  threats: SecurityEventSummary[];
  infoUnacknowledged: number;
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  revision: number;
}

const EVENTS_DEBOUNCE_MS = 150;
const summary = (item: Record<string, unknown>): SecurityEventSummary => ({
  id: num(item.id),
  category: text(item.category),
  severity: num(item.severity),
  acknowledged: flag(item.acknowledged),
  muted: flag(item.muted),
});

let sequence = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
const store = createSnapshotStore<SecurityEventsSnapshot>(
  { threats: [], infoUnacknowledged: 0, status: "idle", error: "", revision: 0 },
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
    const reply = asRecord(parseJsonText(await invoke("list_security_events")));
    if (mine !== sequence) return;
    const threats = Array.isArray(reply.threats) ? reply.threats.filter(isRecord).map(summary) : [];
    store.update({
      threats,
      infoUnacknowledged: num(reply.infoUnacknowledged),
      status: "ready",
      error: "",
      revision: store.getSnapshot().revision + 1,
    });
  } catch (failure) {
    if (mine === sequence) store.update({ status: "error", error: failureText(failure) });
  }
}

export const needsReview = (event: SecurityEventSummary) => !event.acknowledged && !event.muted;

export function securityFigures(snapshot: SecurityEventsSnapshot) {
  const open = snapshot.threats.filter(needsReview);
  const high = open.filter((e) => e.severity >= 80).length;
  const warning = open.filter((e) => e.severity >= 40 && e.severity < 80).length;
  const level: "high" | "warning" | "ok" = high > 0 ? "high" : warning > 0 ? "warning" : "ok";
  const badgeCount = high || warning || snapshot.infoUnacknowledged;
  const badgeTone: "error" | "warning" | "success" | "none" =
    high > 0 ? "error" : open.length > 0 && (warning > 0 || open.some((e) => e.severity >= 30)) ? "warning" : snapshot.infoUnacknowledged > 0 ? "success" : "none";
  return { level, reviewCount: high + warning, badgeCount, badgeTone, attentionCount: high + warning };
}

export const securityEventsStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh };
