import type { Translate } from "../../../i18n";
import type { ServicePolicy } from "../../../security/security-detection";
import { securityEventTitle } from "../../../security/security-event-presentation";
import type { SecurityEvent } from "../../../security/security-event-records";
import { FRESH_MS, type SecurityOverviewSnapshot } from "./security-overview-store";
import { computerSignals } from "./computer-signals";
import { networkSignals } from "./network-signals";

export type SignalPanel = "computer" | "network";
export type SignalTone = "success" | "info" | "warning" | "alert" | "stale" | "muted";

export type SignalAction =
  | { kind: "event"; event: SecurityEvent }
  | { kind: "settings"; category: string }
  | { kind: "navigate"; to: string }
  | { kind: "service"; port: number }
  | { kind: "listeners"; ports: number[] }
  | { kind: "router"; protocol: "ssh" | "tls" }
  | { kind: "list"; panel: SignalPanel };

export interface OverviewSignal {
  id: string;
  panel: SignalPanel;
  tone: SignalTone;
  /** 0 is the most urgent */
  priority: number;
  title: string;
  description: string;
  /** Unix milliseconds */
  time?: number;
  action?: SignalAction;
}

export interface SignalContext {
  snapshot: SecurityOverviewSnapshot;
  policies: readonly ServicePolicy[];
  connected: boolean;
  now: number;
  t: Translate;
  computerCurrent: boolean;
  routersCurrent: boolean;
}

const STALE_WARNING_MS = 48 * 3600_000;
// Below this a threat is informational and stays on the Security events page.
const EVENT_MIN_SEVERITY = 40;
const HIGH_SEVERITY = 80;
const PORT_SCAN_SEVERITY = 60;

// An alert ranks with the warnings, where its priority 0 puts it first; ranked with the
// muted signals it would sit below every routine success.
const TONE_RANK: Record<SignalTone, number> = { success: 0, warning: 1, alert: 1, info: 2, stale: 2, muted: 2 };

function eventSignal(ctx: SignalContext, event: SecurityEvent): OverviewSignal {
  const { t } = ctx;
  const computer = event.category === "portScan" || event.category === "sensitivePortProbe";
  const high = event.severity >= HIGH_SEVERITY;
  let title: string;
  if (event.category === "portScan") title = event.severity < PORT_SCAN_SEVERITY ? t("overview.security.portProbe") : t("overview.security.portScan");
  else title = securityEventTitle(t, event, ctx.policies);
  const source = event.deviceName || event.ip || t("overview.security.unknownSource");
  const description = computer
    ? t("overview.security.blockedSource", { source, defaultValue: "From {{source}}. Windows blocked every attempt. Open to review." })
    : t("overview.security.findingSource", { source });
  return {
    id: `event:${event.id}`,
    panel: computer ? "computer" : "network",
    tone: high ? "alert" : "warning",
    priority: high ? 0 : 1,
    title,
    description,
    time: event.lastSeen,
    action: { kind: "event", event },
  };
}

const shownEvent = (event: SecurityEvent) =>
  event.category !== "newDevice" && !event.muted && !event.acknowledged && event.severity >= EVENT_MIN_SEVERITY;

const collator = new Intl.Collator();

export function compareSignals(a: OverviewSignal, b: OverviewSignal): number {
  return (
    TONE_RANK[a.tone] - TONE_RANK[b.tone] ||
    a.priority - b.priority ||
    (b.time ?? 0) - (a.time ?? 0) ||
    collator.compare(a.id, b.id)
  );
}

export interface SignalInputs {
  snapshot: SecurityOverviewSnapshot;
  threats: readonly SecurityEvent[];
  pendingCount: number;
  connected: boolean;
  now: number;
  t: Translate;
}

/** Every observation of both panels, most urgent first. */
export function buildOverviewSignals({ snapshot, threats, pendingCount, connected, now, t }: SignalInputs): OverviewSignal[] {
  const computer = snapshot.computer;
  const ctx: SignalContext = {
    snapshot,
    policies: snapshot.detection?.servicePolicies ?? [],
    connected,
    now,
    t,
    computerCurrent: connected && snapshot.computerFresh && computer !== null && now - computer.checkedAt < FRESH_MS,
    routersCurrent: connected && snapshot.routersFresh,
  };
  const signals = [
    ...threats.filter(shownEvent).map((event) => eventSignal(ctx, event)),
    ...computerSignals(ctx, pendingCount),
    ...networkSignals(ctx),
  ];
  for (const signal of signals) {
    if (signal.tone === "warning" && signal.time !== undefined && now - signal.time > STALE_WARNING_MS) signal.tone = "stale";
  }
  return signals.sort(compareSignals);
}

const sameAction = (a: SignalAction | undefined, b: SignalAction | undefined) =>
  a === b || (a !== undefined && b !== undefined && (a.kind === "event" && b.kind === "event" ? a.event === b.event : JSON.stringify(a) === JSON.stringify(b)));

const sameSignal = (a: OverviewSignal, b: OverviewSignal) =>
  a.id === b.id && a.panel === b.panel && a.tone === b.tone && a.priority === b.priority && a.title === b.title &&
  a.description === b.description && a.time === b.time && sameAction(a.action, b.action);

/** The new list with every unchanged signal kept as the object shown before, so its row need not draw again. */
export function keepUnchangedSignals(previous: readonly OverviewSignal[], next: OverviewSignal[]): OverviewSignal[] {
  const before = new Map(previous.map((signal) => [signal.id, signal]));
  return next.map((signal) => {
    const old = before.get(signal.id);
    return old && sameSignal(old, signal) ? old : signal;
  });
}
