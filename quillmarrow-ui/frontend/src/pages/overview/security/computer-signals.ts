import type { OverviewSignal, SignalContext } from "./overview-signals";
import type { SecurityOverview, ServiceObservation } from "./security-overview-records";
import { isWellKnownPort, serviceLabel, tcpPolicyNames } from "./service-labels";

// Ephemeral ports begin here: a listener on one was placed by Windows, not chosen by a person.
const DYNAMIC_PORTS = 49152;
const REMOTE_ACCESS_PORTS = [3389, 22];
const SOURCES_SHOWN = 3;

export const isRemoteConnection = (o: ServiceObservation) => o.state === "connected" && !o.loopback;

export interface PortObservations {
  endpoints: ServiceObservation[];
  contacts: ServiceObservation[];
}

/** The observations of each local port, the endpoints' ports first, each port in order of first appearance. */
export function observationsByPort(overview: SecurityOverview): Map<number, PortObservations> {
  const ports = new Map<number, PortObservations>();
  const entry = (port: number) => {
    let found = ports.get(port);
    if (!found) ports.set(port, (found = { endpoints: [], contacts: [] }));
    return found;
  };
  for (const o of overview.endpoints) entry(o.localPort).endpoints.push(o);
  for (const o of overview.contacts) entry(o.localPort).contacts.push(o);
  return ports;
}

function latestContact(contacts: ServiceObservation[]): ServiceObservation | undefined {
  let latest: ServiceObservation | undefined;
  for (const contact of contacts) if (!latest || contact.lastSeen > latest.lastSeen) latest = contact;
  return latest;
}

interface ServiceReading {
  otherListener: boolean;
  /** the port's own signal, built only when it is shown: a set-aside port's texts would be thrown away */
  signal: () => OverviewSignal;
}

function serviceReading(ctx: SignalContext, port: number, { endpoints, contacts }: PortObservations): ServiceReading | null {
  const { t, computerCurrent, policies } = ctx;
  const connected = endpoints.filter(isRemoteConnection);
  const base = { id: `service:${port}`, panel: "computer" as const, action: { kind: "service" as const, port } };
  const service = () => serviceLabel(t, port, policies);
  if (connected.length > 0 && computerCurrent) {
    return {
      otherListener: false,
      signal: () => ({
        ...base,
        tone: "warning",
        priority: 3,
        title: t("overview.security.serviceConnected", { service: service() }),
        description: t("overview.security.connectedSources", {
          count: connected.length,
          sources: [...new Set(connected.map((o) => o.remoteAddress))].slice(0, SOURCES_SHOWN).join(", "),
        }),
      }),
    };
  }
  const contact = latestContact(contacts);
  if (contact) {
    return {
      otherListener: false,
      signal: () => ({
        ...base,
        tone: "warning",
        priority: 4,
        title: t("overview.security.serviceContacted", { service: service() }),
        description: t("overview.security.contactSource", { source: contact.remoteAddress }),
        time: contact.lastSeen,
      }),
    };
  }
  const listening = endpoints.filter((o) => o.state === "listening");
  if (listening.length === 0 || !computerCurrent) return null;
  const loopbackOnly = listening.every((o) => o.loopback);
  return {
    otherListener: !isWellKnownPort(port) && !tcpPolicyNames(policies, port) && (loopbackOnly || port >= DYNAMIC_PORTS),
    signal: () => ({
      ...base,
      tone: "info",
      priority: REMOTE_ACCESS_PORTS.includes(port) ? 4 : 6,
      title: loopbackOnly ? t("overview.security.serviceLocalOnly", { service: service() }) : t("overview.security.serviceListening", { service: service() }),
      description: loopbackOnly ? t("overview.security.loopbackDescription") : t("overview.security.listenerDescription", { port }),
    }),
  };
}

function serviceSignals(ctx: SignalContext, overview: SecurityOverview): OverviewSignal[] {
  const signals: OverviewSignal[] = [];
  const others: { port: number; reading: ServiceReading }[] = [];
  for (const [port, observations] of observationsByPort(overview)) {
    const reading = serviceReading(ctx, port, observations);
    if (!reading) continue;
    if (reading.otherListener) others.push({ port, reading });
    else signals.push(reading.signal());
  }
  if (others.length === 1) signals.push(others[0].reading.signal());
  if (others.length > 1) {
    signals.push({
      id: "other-listeners",
      panel: "computer",
      tone: "info",
      priority: 6,
      title: ctx.t("overview.security.otherListeners", { count: others.length }),
      description: ctx.t("overview.security.otherListenersDescription"),
      action: { kind: "listeners", ports: others.map((o) => o.port) },
    });
  }
  return signals;
}

function firewallSignal(ctx: SignalContext, overview: SecurityOverview, confirmed: boolean): OverviewSignal {
  const { t } = ctx;
  const problem = !overview.firewallEnabled || overview.trafficStopped;
  let title = t("overview.security.protectionUnconfirmed");
  if (confirmed) {
    if (overview.trafficStopped) title = t("overview.security.trafficStopped");
    else title = overview.firewallEnabled ? t("overview.security.firewallOn") : t("overview.security.firewallOff");
  }
  return {
    id: "firewall",
    panel: "computer",
    tone: !confirmed ? "muted" : problem ? "warning" : "success",
    priority: confirmed && !problem ? 5 : 2,
    title,
    description: t("overview.security.firewallDescription"),
    action: { kind: "settings", category: "security-firewall" },
  };
}

// The detection settings never read yet say nothing about the checks, so no signal claims they are off.
function detectionsSignal(ctx: SignalContext, overview: SecurityOverview, confirmed: boolean): OverviewSignal | null {
  const detection = ctx.snapshot.detection;
  if (!detection) return null;
  const { t } = ctx;
  const enabled = detection.servicePolicies.filter((p) => p.enabled).length;
  const watching = confirmed && overview.discardTelemetryEnabled && overview.serviceDetectionEnabled && overview.portScanEnabled && enabled > 0;
  return {
    id: "detections",
    panel: "computer",
    tone: watching ? "success" : "muted",
    priority: 5,
    title: watching ? t("overview.security.detectionsOn") : t("overview.security.detectionsLimited"),
    description: watching ? t("overview.security.detectionSelected", { count: enabled }) : t("overview.security.detectionLimitedDescription"),
    action: { kind: "settings", category: "security-detections" },
  };
}

/** History is incomplete when it is off, failed, or counted more contacts than the reading holds. */
export const historyIncomplete = (overview: SecurityOverview) =>
  !overview.historyEnabled || overview.historyError !== "" || overview.historyTotal > overview.contacts.length;

function readingSignals(ctx: SignalContext, overview: SecurityOverview, pendingCount: number): OverviewSignal[] {
  const { t, computerCurrent } = ctx;
  const confirmed = computerCurrent && overview.driverAvailable;
  const signals: OverviewSignal[] = [firewallSignal(ctx, overview, confirmed)];
  if (pendingCount > 0) {
    signals.push({
      id: "pending",
      panel: "computer",
      tone: "warning",
      priority: 2,
      title: t("overview.security.pending", { count: pendingCount }),
      description: t("overview.security.pendingDescription"),
      action: { kind: "navigate", to: "/pending" },
    });
  }
  signals.push(...serviceSignals(ctx, overview));
  if (computerCurrent && overview.liveComplete && overview.unattributedConnections === 0 && !overview.endpoints.some(isRemoteConnection)) {
    signals.push({
      id: "no-incoming",
      panel: "computer",
      tone: "success",
      priority: 5,
      title: t("overview.security.noIncoming"),
      description: t("overview.security.noIncomingDescription"),
      time: overview.checkedAt,
    });
  }
  if (!overview.liveComplete || overview.unattributedConnections > 0) {
    signals.push({
      id: "coverage",
      panel: "computer",
      tone: "muted",
      priority: 2,
      title: t("overview.security.partialCoverage"),
      description: t("overview.security.partialCoverageDescription"),
    });
  }
  const detections = detectionsSignal(ctx, overview, confirmed);
  if (detections) signals.push(detections);
  if (historyIncomplete(overview)) {
    signals.push({
      id: "history",
      panel: "computer",
      tone: "muted",
      priority: 2,
      title: overview.historyEnabled ? t("overview.security.historyPartial") : t("overview.security.historyOff"),
      description: t("overview.security.historyDescription"),
      action: { kind: "settings", category: "statistics" },
    });
  }
  return signals;
}

/** This computer's signals after the security events: its status, firewall, requests, services, coverage, checks and history. */
export function computerSignals(ctx: SignalContext, pendingCount: number): OverviewSignal[] {
  const { t, connected, snapshot } = ctx;
  const signals: OverviewSignal[] = [];
  if (!ctx.computerCurrent) {
    signals.push({
      id: "computer-status",
      panel: "computer",
      tone: "muted",
      priority: 2,
      title: connected ? t("overview.security.checkingComputer") : t("overview.security.disconnected"),
      description: snapshot.computerError ? t("overview.security.refreshFailed") : t("overview.security.waiting"),
    });
  }
  if (snapshot.computer) signals.push(...readingSignals(ctx, snapshot.computer, pendingCount));
  return signals;
}
