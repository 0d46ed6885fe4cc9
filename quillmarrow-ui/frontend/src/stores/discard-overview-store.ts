import { onConnectionState, onDiscardsChanged } from "../bridge/service-events";
import { getDiscardOverview } from "../discards/discard-commands";
import type { DiscardOverview } from "../discards/discard-overview-records";
import { failureText } from "../lib/normalise";
import { createSnapshotStore, useStore } from "./store";

export interface DiscardOverviewSnapshot {
  overview: DiscardOverview | null;
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  stale: boolean;
  requestedWindowSeconds: number;
  /** the period the held overview was asked for */
  heldWindowSeconds: number;
  revision: number;
}

export const NOT_CONNECTED_TEXT = "Quillmarrow is not connected to its service.";

let sequence = 0;
let connected = true;
const store = createSnapshotStore<DiscardOverviewSnapshot>(
  { overview: null, status: "idle", error: "", stale: false, requestedWindowSeconds: 0, heldWindowSeconds: 0, revision: 0 },
  () => {
    onDiscardsChanged(() => {
      const current = store.getSnapshot();
      if (current.overview && !current.stale) change({ stale: true });
    });
    onConnectionState((state) => {
      connected = state.connected;
    });
  },
);

const change = (next: Partial<DiscardOverviewSnapshot>) => store.update({ ...next, revision: store.getSnapshot().revision + 1 });

async function refresh(windowSeconds: number, regenerateAll = false): Promise<void> {
  if (!connected) {
    change({ status: "error", error: NOT_CONNECTED_TEXT, requestedWindowSeconds: windowSeconds });
    return;
  }
  const mine = ++sequence;
  change({ status: "loading", error: "", requestedWindowSeconds: windowSeconds });
  try {
    const overview = await getDiscardOverview(windowSeconds, regenerateAll);
    if (mine === sequence) change({ overview, heldWindowSeconds: windowSeconds, status: "ready", stale: false });
  } catch (failure) {
    if (mine === sequence) change({ status: "error", error: failureText(failure) });
  }
}

/** Loads the period unless it is held already or on its way. */
function ensure(windowSeconds: number): void {
  const current = store.getSnapshot();
  if (current.status === "loading" && current.requestedWindowSeconds === windowSeconds) return;
  if (current.overview && current.heldWindowSeconds === windowSeconds) return;
  void refresh(windowSeconds);
}

export const discardOverviewStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, ensure, refresh };
export const useDiscardOverview = () => useStore(discardOverviewStore);

/** The held overview when it covers the period. */
export const usableOverview = (snapshot: DiscardOverviewSnapshot, windowSeconds: number) =>
  snapshot.overview && snapshot.heldWindowSeconds === windowSeconds ? snapshot.overview : null;
