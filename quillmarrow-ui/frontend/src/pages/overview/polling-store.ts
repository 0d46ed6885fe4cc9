import { onConnectionState } from "../../bridge/service-events";
import { createSnapshotStore } from "../../stores/store";
import { windowActivityGate } from "./window-activity-gate";

/**
 * A store that polls while the gate is active, the service connected and someone
 * listens; a refresh during a refresh runs once more afterwards, and every gate or
 * connection change starts a new epoch so that replies sent before it are dropped.
 * A body that answers true asks for one more refresh at once.
 */
export function createPollingStore<T extends { status: string; revision: number }>(
  initial: T,
  intervalMs: number,
  refreshBody: (context: { isCurrent: () => boolean; store: ReturnType<typeof createSnapshotStore<T>> }) => Promise<boolean | void>,
) {
  const store = createSnapshotStore<T>(initial);
  let connected = true;
  let epoch = 0;
  let timer: ReturnType<typeof setInterval> | null = null;
  let inFlight = false;
  let rerun = false;
  let installed = false;

  const allowed = () => windowActivityGate.isActive() && connected && store.listenerCount() > 0;

  const stop = () => {
    if (timer) clearInterval(timer);
    timer = null;
  };
  const restart = () => {
    epoch++;
    stop();
    if (!allowed()) return;
    void refresh();
    timer = setInterval(() => void refresh(), intervalMs);
  };

  async function refresh(): Promise<void> {
    if (inFlight) {
      rerun = true;
      return;
    }
    inFlight = true;
    const mine = epoch;
    try {
      if (store.getSnapshot().status === "idle") store.update({ status: "loading" } as Partial<T>);
      if ((await refreshBody({ isCurrent: () => mine === epoch && allowed(), store })) === true) rerun = true;
    } finally {
      inFlight = false;
      if (rerun) {
        rerun = false;
        if (allowed()) void refresh();
      }
    }
  }

  return {
    getSnapshot: store.getSnapshot,
    refresh,
    subscribe(listener: () => void) {
      if (!installed) {
        installed = true;
        windowActivityGate.subscribe(restart);
        onConnectionState((state) => {
          connected = state.connected;
          restart();
        });
      }
      const wasIdle = store.listenerCount() === 0;
      const remove = store.subscribe(listener);
      if (wasIdle) restart();
      return () => {
        remove();
        if (store.listenerCount() === 0) {
          stop();
          epoch++;
        }
      };
    },
  };
}
