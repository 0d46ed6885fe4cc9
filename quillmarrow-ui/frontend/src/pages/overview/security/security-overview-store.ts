import { onServiceEvent } from "../../../bridge/service-events";
import { failureText } from "../../../lib/normalise";
import { getRouterStatus } from "../../../router/router-commands";
import type { RouterStatus } from "../../../router/router-records";
import { getSecurityDetection, type DetectionSettings } from "../../../security/security-detection";
import { createSnapshotStore, useStore } from "../../../stores/store";
import { windowActivityGate } from "../window-activity-gate";
import { getSecurityOverview, type SecurityOverview } from "./security-overview-records";

export interface SecurityOverviewSnapshot {
  computer: SecurityOverview | null;
  routers: RouterStatus | null;
  detection: DetectionSettings | null;
  computerFresh: boolean;
  routersFresh: boolean;
  computerError: string;
  routersError: string;
  /** true until the first refresh completes */
  loading: boolean;
}

const POLL_MS = 5000;
const DEBOUNCE_MS = 250;
export const FRESH_MS = 15_000;
const REFRESHING_EVENTS = new Set(["router.changed", "state.changed", "security.events_changed", "firewall.pending_changed"]);

export interface SecurityOverviewSources {
  overview: () => Promise<SecurityOverview>;
  routers: () => Promise<RouterStatus>;
  detection: () => Promise<DetectionSettings>;
}

const defaultSources: SecurityOverviewSources = { overview: getSecurityOverview, routers: () => getRouterStatus(), detection: getSecurityDetection };

export function createSecurityOverviewStore(gate = windowActivityGate, sources = defaultSources) {
  const store = createSnapshotStore<SecurityOverviewSnapshot>({
    computer: null,
    routers: null,
    detection: null,
    computerFresh: false,
    routersFresh: false,
    computerError: "",
    routersError: "",
    loading: true,
  });
  let epoch = 0;
  let inFlight = false;
  let rerun = false;
  let reloadDetection = true;
  let routersStartedAt: number | null = null;
  let poll: ReturnType<typeof setInterval> | null = null;
  let debounce: ReturnType<typeof setTimeout> | null = null;
  let removeListeners: (() => void) | null = null;

  const allowed = () => gate.isActive() && store.listenerCount() > 0;
  const computerFreshAt = (now: number) => store.getSnapshot().computer !== null && now - store.getSnapshot().computer!.checkedAt < FRESH_MS;
  const routersFreshAt = (now: number) => routersStartedAt !== null && now - routersStartedAt < FRESH_MS;

  function stop() {
    epoch++;
    rerun = false;
    if (poll) clearInterval(poll);
    if (debounce) clearTimeout(debounce);
    poll = null;
    debounce = null;
    store.update({ computerFresh: false, routersFresh: false });
  }

  function restart() {
    stop();
    if (!allowed()) return;
    reloadDetection = true;
    void refresh();
    poll = setInterval(tick, POLL_MS);
  }

  function tick() {
    const now = Date.now();
    const current = store.getSnapshot();
    const computerFresh = current.computerFresh && computerFreshAt(now);
    const routersFresh = current.routersFresh && routersFreshAt(now);
    if (computerFresh !== current.computerFresh || routersFresh !== current.routersFresh) store.update({ computerFresh, routersFresh });
    void refresh();
  }

  function onEvent(method: string) {
    if (!REFRESHING_EVENTS.has(method)) return;
    if (method === "state.changed") reloadDetection = true;
    if (!gate.isActive() || debounce) return;
    debounce = setTimeout(() => {
      debounce = null;
      void refresh();
    }, DEBOUNCE_MS);
  }

  async function refresh(): Promise<void> {
    if (!allowed()) return;
    if (inFlight) {
      rerun = true;
      return;
    }
    inFlight = true;
    const mine = epoch;
    const startedAt = Date.now();
    const withDetection = reloadDetection;
    reloadDetection = false;
    const held = store.getSnapshot().detection;
    const [overview, routers, detection] = await Promise.allSettled([
      sources.overview(),
      sources.routers(),
      withDetection ? sources.detection() : Promise.resolve(held),
    ]);
    inFlight = false;
    if (mine === epoch && gate.isActive()) publish(startedAt, overview, routers, detection);
    if (rerun) {
      rerun = false;
      void refresh();
    }
  }

  function publish(
    startedAt: number,
    overview: PromiseSettledResult<SecurityOverview>,
    routers: PromiseSettledResult<RouterStatus>,
    detection: PromiseSettledResult<DetectionSettings | null>,
  ) {
    const previous = store.getSnapshot();
    if (detection.status === "rejected") reloadDetection = true;
    if (routers.status === "fulfilled") routersStartedAt = startedAt;
    const now = Date.now();
    const computer = overview.status === "fulfilled" ? overview.value : previous.computer;
    store.set({
      computer,
      routers: routers.status === "fulfilled" ? routers.value : previous.routers,
      // a failed read keeps the settings held, so a failure never reads as checks switched off
      detection: detection.status === "fulfilled" ? detection.value : previous.detection,
      computerFresh: overview.status === "fulfilled" && now - overview.value.checkedAt < FRESH_MS,
      routersFresh: routers.status === "fulfilled" && now - startedAt < FRESH_MS,
      computerError: overview.status === "rejected" ? failureText(overview.reason) : "",
      routersError: routers.status === "rejected" ? failureText(routers.reason) : "",
      loading: false,
    });
  }

  return {
    getSnapshot: store.getSnapshot,
    refresh,
    subscribe(listener: () => void) {
      const first = store.listenerCount() === 0;
      const remove = store.subscribe(listener);
      if (first) {
        const removeGate = gate.subscribe(restart);
        const removeEvents = onServiceEvent((event) => onEvent(event.method));
        removeListeners = () => {
          removeGate();
          removeEvents();
        };
        restart();
      }
      return () => {
        remove();
        if (store.listenerCount() > 0) return;
        removeListeners?.();
        removeListeners = null;
        stop();
      };
    },
  };
}

export const securityOverviewStore = createSecurityOverviewStore();
export const useSecurityOverview = () => useStore(securityOverviewStore);
