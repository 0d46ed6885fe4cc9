import { failureText } from "../lib/normalise";
import { getDiscardStorage, setDiscardStorage, type DiscardStorage, type DiscardStorageValues } from "../settings/discard-storage";
import { createSnapshotStore } from "./store";
import { installSettingsReloads, type SettingsSnapshotBase } from "./toggle-settings-store";

export interface DiscardStorageSnapshot extends SettingsSnapshotBase {
  settings: DiscardStorage | null;
}

let sequence = 0;
const store = createSnapshotStore<DiscardStorageSnapshot>({ settings: null, status: "idle", error: "", revision: 0 }, () =>
  installSettingsReloads(["discardStorage"], refresh),
);

async function refresh(): Promise<void> {
  const mine = ++sequence;
  store.update({ status: "loading", error: "" });
  try {
    const settings = await getDiscardStorage();
    if (mine === sequence) store.update({ settings, status: "ready", error: "", revision: store.getSnapshot().revision + 1 });
  } catch (failure) {
    if (mine === sequence) store.update({ settings: null, status: "error", error: failureText(failure), revision: store.getSnapshot().revision + 1 });
  }
}

/** Saves all three values; a failure is kept in the store and passed on. */
async function save(values: DiscardStorageValues): Promise<void> {
  const mine = ++sequence;
  store.update({ status: "saving" });
  try {
    const settings = await setDiscardStorage(values);
    if (mine === sequence) store.update({ settings, status: "ready", error: "", revision: store.getSnapshot().revision + 1 });
  } catch (failure) {
    if (mine === sequence) store.update({ status: "error", error: failureText(failure) });
    throw failure;
  }
}

export const discardStorageStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh, save };
