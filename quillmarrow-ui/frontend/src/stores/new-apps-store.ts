import { invoke } from "../bridge/native-bridge";
import { onConnectionState, onStateChanged } from "../bridge/service-events";
import { asRecord, failureText, parseJsonText } from "../lib/normalise";
import { createSnapshotStore } from "./store";

export interface NewAppsSnapshot {
  appIds: ReadonlySet<number>;
  approving: boolean;
  error: string;
}

const APPS_DEBOUNCE_MS = 200;
const POLL_MS = 30_000;

function readAppIds(reply: unknown): number[] {
  const ids = asRecord(parseJsonText(reply)).appIds;
  if (!Array.isArray(ids) || !ids.every((id) => Number.isSafeInteger(id) && (id as number) > 0)) {
    throw new Error("Quillmarrow returned an invalid new-app list.");
  }
  return [...new Set(ids as number[])];
}

export const getNewApps = async () => readAppIds(await invoke("get_new_apps"));
export const acknowledgeApps = async (appIds: number[]) => readAppIds(await invoke("acknowledge_apps", { appIds }));

let sequence = 0;
let refreshWanted = false;
let stopTriggers: (() => void) | null = null;
const store = createSnapshotStore<NewAppsSnapshot>({ appIds: new Set(), approving: false, error: "" });

function replaceIds(ids: number[]): void {
  const current = store.getSnapshot().appIds;
  if (ids.length === current.size && ids.every((id) => current.has(id))) return;
  store.update({ appIds: new Set(ids) });
}

async function refresh(): Promise<void> {
  if (store.getSnapshot().approving) {
    refreshWanted = true;
    return;
  }
  const mine = ++sequence;
  try {
    const ids = await getNewApps();
    if (mine === sequence) replaceIds(ids);
  } catch {
    // a failed load keeps what is shown
  }
}

function startTriggers(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const offState = onStateChanged((change) => {
    if (change.domain !== "apps" || timer) return;
    timer = setTimeout(() => {
      timer = null;
      void refresh();
    }, APPS_DEBOUNCE_MS);
  });
  const offConnection = onConnectionState((state) => {
    if (state.connected) void refresh();
  });
  const interval = setInterval(() => void refresh(), POLL_MS);
  void refresh();
  return () => {
    offState();
    offConnection();
    clearInterval(interval);
    if (timer) clearTimeout(timer);
    sequence++;
  };
}

function subscribe(listener: () => void): () => void {
  const remove = store.subscribe(listener);
  stopTriggers ??= startTriggers();
  return () => {
    remove();
    if (store.listenerCount() === 0 && stopTriggers) {
      stopTriggers();
      stopTriggers = null;
    }
  };
}

async function approve(ids: ReadonlySet<number>): Promise<void> {
  if (store.getSnapshot().approving || ids.size === 0) return;
  sequence++;
  store.update({ approving: true, error: "" });
  try {
    replaceIds(await acknowledgeApps([...ids]));
  } catch (failure) {
    store.update({ error: failureText(failure) });
  }
  store.update({ approving: false });
  if (refreshWanted) {
    refreshWanted = false;
    void refresh();
  }
}

export const newAppsStore = { getSnapshot: store.getSnapshot, subscribe, refresh, approve };
