import { num, text } from "../../../lib/normalise";
import { keysForEndpoint } from "../../../router/router-merge";
import type { RouterEndpoint, RouterKey, RouterStatus } from "../../../router/router-records";
import type { OverviewSignal, SignalContext } from "./overview-signals";

// The router status arrives as the service sent it; these readers keep a damaged field from breaking the panels.
export const listOf = <T>(value: T[] | undefined): T[] => (Array.isArray(value) ? value.filter((item) => item !== null && typeof item === "object") : []);
const textsOf = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []);

export type RouterProtocol = "ssh" | "tls";
export const ROUTER_PROTOCOLS: readonly RouterProtocol[] = ["ssh", "tls"];
export const PROTOCOL_LABELS: Record<RouterProtocol, string> = { ssh: "SSH", tls: "HTTPS" };
const KEY_CHANGE_CATEGORY: Record<RouterProtocol, string> = { ssh: "routerSshKeyChanged", tls: "routerTlsKeyObserved" };

// A check this old no longer vouches for the key; one this far ahead of the clock is not trusted either.
const RECENT_CHECK_MS = 600_000;
const FUTURE_SLACK_MS = 5_000;

export const endpointsOf = (status: RouterStatus, protocol: RouterProtocol) => listOf(status.endpoints).filter((e) => e.protocol === protocol);

/** Being checked: monitoring on, the endpoint active and the monitor not suspended. */
export const isChecked = (status: RouterStatus, endpoint: RouterEndpoint) =>
  status.settings?.enabled === true && endpoint.active === true && status.suspended !== true;

const lastOf = (endpoint: RouterEndpoint) => endpoint.last ?? { time: 0, outcome: "", fingerprint: "", keyType: "", detail: "" };

const keyOf = (status: RouterStatus, endpoint: RouterEndpoint): RouterKey | undefined =>
  keysForEndpoint(listOf(status.keys), endpoint).find((key) => key.keyType === lastOf(endpoint).keyType);

function routerCheckSignal(ctx: SignalContext, status: RouterStatus, protocol: RouterProtocol, endpoints: RouterEndpoint[]): OverviewSignal {
  const { t, now, routersCurrent } = ctx;
  const router = text(endpoints[0].deviceName) || text(endpoints[0].address);
  const checkedAll = routersCurrent && endpoints.every((e) => isChecked(status, e));
  const lastCheck = Math.min(...endpoints.map((e) => num(lastOf(e).time) * 1000));
  const recent = lastCheck > 0 && lastCheck - now <= FUTURE_SLACK_MS && now - lastCheck < RECENT_CHECK_MS;
  const keys = endpoints.map((e) => keyOf(status, e));
  const verified =
    checkedAll && recent && endpoints.every((e, i) => lastOf(e).outcome === "verified" && keys[i] !== undefined && keys[i]!.lastObserved === lastOf(e).fingerprint);
  const matches = verified && endpoints.every((e, i) => keys[i]!.fingerprint === lastOf(e).fingerprint);
  const alertsOn = !textsOf(status.disabledTypes).includes(KEY_CHANGE_CATEGORY[protocol]);
  let description: string;
  if (!checkedAll || !recent) description = t("overview.security.routerPaused", { router });
  else if (matches) description = alertsOn ? t("overview.security.routerMatches", { router }) : t("overview.security.routerMatchesUnwatched", { router });
  else if (verified) description = t("overview.security.routerDiffers", { router });
  else if (endpoints.some((e) => lastOf(e).outcome === "refused")) description = t("overview.security.routerRefused", { router });
  else description = t("overview.security.routerChecking", { router });
  const signal: OverviewSignal = {
    id: `router:${protocol}`,
    panel: "network",
    tone: matches ? "success" : verified ? "info" : "muted",
    priority: 5,
    title: t("overview.security.routerChecks", { protocol: PROTOCOL_LABELS[protocol] }),
    description,
    action: { kind: "router", protocol },
  };
  if (lastCheck > 0) signal.time = lastCheck;
  return signal;
}

const routerSettings = { kind: "settings" as const, category: "security-router" };

function statusSignals(ctx: SignalContext, status: RouterStatus): OverviewSignal[] {
  const { t, routersCurrent } = ctx;
  const routers = listOf(status.routers);
  const signals: OverviewSignal[] = routers.map((router) => ({
    id: `gateway:${text(router.mac)}`,
    panel: "network",
    tone: routersCurrent ? "info" : "muted",
    priority: 5,
    title: t("overview.security.routerFound"),
    description: t("overview.security.routerLocation", {
      router: text(router.deviceName) || text(router.mac),
      addresses: textsOf(router.addresses).join(", "),
    }),
    action: { kind: "navigate", to: "/routers" },
  }));
  if (routers.length === 0) {
    signals.push({
      id: "network-none",
      panel: "network",
      tone: "muted",
      priority: 5,
      title: t("overview.security.networkUnknown"),
      description: t("overview.security.networkUnknownDescription"),
      action: routerSettings,
    });
  } else if (status.settings?.enabled !== true) {
    signals.push({
      id: "router-off",
      panel: "network",
      tone: "muted",
      priority: 5,
      title: t("overview.security.routerOff"),
      description: t("overview.security.routerOffDescription"),
      action: routerSettings,
    });
  } else {
    for (const protocol of ROUTER_PROTOCOLS) {
      const endpoints = endpointsOf(status, protocol);
      if (endpoints.length > 0) signals.push(routerCheckSignal(ctx, status, protocol, endpoints));
    }
  }
  if (text(status.limitation) !== "" || num(status.unconfirmed) > 0 || status.suspended === true) {
    signals.push({
      id: "router-coverage",
      panel: "network",
      tone: "muted",
      priority: 2,
      title: t("overview.security.routerCoverage"),
      description: t("overview.security.routerCoverageDescription"),
      action: routerSettings,
    });
  }
  return signals;
}

/** Your network's signals: the router reading's state, the routers found and their key checks. */
export function networkSignals(ctx: SignalContext): OverviewSignal[] {
  const status = ctx.snapshot.routers;
  const signals: OverviewSignal[] = [];
  if (!ctx.routersCurrent || !status) {
    signals.push({
      id: "router-status",
      panel: "network",
      tone: "muted",
      priority: 2,
      title: ctx.t("overview.security.checkingNetwork"),
      description: ctx.t("overview.security.networkUnavailable"),
    });
  }
  if (status) signals.push(...statusSignals(ctx, status));
  return signals;
}
