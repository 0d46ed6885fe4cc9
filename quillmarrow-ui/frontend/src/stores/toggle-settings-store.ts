import { onConnectionState, onStateChanged } from "../bridge/service-events";
import { failureText } from "../lib/normalise";
import { getPassiveDiscovery, getStatisticsSettings, setPassiveDiscovery, setStatisticsSettings } from "./settings-store";
import { createSnapshotStore } from "./store";

export type SettingsStatus = "idle" | "loading" | "saving" | "ready" | "error";

export interface SettingsSnapshotBase {
  status: SettingsStatus;
  error: string;
  revision: number;
}

/** Reloads a settings store after a "settings" change naming one of its keys (or none), and on reconnection. */
export function installSettingsReloads(keys: readonly string[], refresh: () => unknown): void {
  onStateChanged((change) => {
    if (change.domain === "settings" && (change.keys.length === 0 || change.keys.some((k) => keys.includes(k)))) void refresh();
  });
  onConnectionState((state) => {
    if (state.connected) void refresh();
  });
}

/**
 * A store of one service setting switch: the save shows the new value at once and
 * restores the previous snapshot when the service refuses it.
 */
function createToggleSettingsStore<K extends string>(
  key: K,
  initial: boolean,
  savingStatus: SettingsStatus,
  load: () => Promise<Record<K, boolean>>,
  save: (value: boolean) => Promise<Record<K, boolean>>,
) {
  type Snapshot = SettingsSnapshotBase & Record<K, boolean>;
  let sequence = 0;
  const store = createSnapshotStore<Snapshot>({ [key]: initial, status: "idle", error: "", revision: 0 } as Snapshot, () =>
    installSettingsReloads([key], refresh),
  );
  async function settle(request: Promise<Record<K, boolean>>, remembered: Snapshot | null): Promise<void> {
    const mine = ++sequence;
    try {
      const reply = await request;
      if (mine === sequence) store.update({ [key]: reply[key], status: "ready", error: "", revision: store.getSnapshot().revision + 1 } as Partial<Snapshot>);
    } catch (failure) {
      if (mine !== sequence) return;
      store.set({ ...(remembered ?? store.getSnapshot()), error: failureText(failure), status: "error" });
    }
  }
  function refresh(): Promise<void> {
    store.update({ status: "loading", error: "" } as Partial<Snapshot>);
    return settle(load(), null);
  }
  function setValue(value: boolean): Promise<void> {
    const remembered = store.getSnapshot();
    store.update({ [key]: value, status: savingStatus } as Partial<Snapshot>);
    return settle(save(value), remembered);
  }
  return { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh, setValue };
}

const statistics = createToggleSettingsStore("connectionHistoryEnabled", true, "saving", getStatisticsSettings, setStatisticsSettings);
export const statisticsSettingsStore = {
  getSnapshot: statistics.getSnapshot,
  subscribe: statistics.subscribe,
  refresh: statistics.refresh,
  setConnectionHistoryEnabled: statistics.setValue,
};

// The discovery switch reports its save as "loading", which the page treats like a load.
const discovery = createToggleSettingsStore("passiveDiscoveryEnabled", true, "loading", getPassiveDiscovery, (enabled) => setPassiveDiscovery(enabled));
export const passiveDiscoverySettingsStore = {
  getSnapshot: discovery.getSnapshot,
  subscribe: discovery.subscribe,
  refresh: discovery.refresh,
  setPassiveDiscoveryEnabled: discovery.setValue,
};
