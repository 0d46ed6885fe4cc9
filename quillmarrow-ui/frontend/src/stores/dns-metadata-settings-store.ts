import { failureText } from "../lib/normalise";
import { getDnsMetadataSettings, setDnsMetadataSettings } from "./settings-store";
import { createSnapshotStore } from "./store";
import { installSettingsReloads, type SettingsSnapshotBase } from "./toggle-settings-store";

export interface DnsMetadataSettingsSnapshot extends SettingsSnapshotBase {
  dnsCachePollingEnabled: boolean;
  reverseDnsEnabled: boolean;
}

let sequence = 0;
const store = createSnapshotStore<DnsMetadataSettingsSnapshot>(
  { dnsCachePollingEnabled: true, reverseDnsEnabled: true, status: "idle", error: "", revision: 0 },
  () => installSettingsReloads(["dnsCachePollingEnabled", "reverseDnsEnabled"], refresh),
);

async function refresh(): Promise<void> {
  const mine = ++sequence;
  store.update({ status: "loading", error: "" });
  try {
    const reply = await getDnsMetadataSettings();
    if (mine === sequence) store.update({ ...reply, status: "ready", error: "", revision: store.getSnapshot().revision + 1 });
  } catch (failure) {
    if (mine === sequence) store.update({ error: failureText(failure), status: "error" });
  }
}

// Both values travel together, so a change is taken only from a settled "ready" state:
// two quick toggles cannot interleave their saves.
async function save(change: Partial<Pick<DnsMetadataSettingsSnapshot, "dnsCachePollingEnabled" | "reverseDnsEnabled">>): Promise<void> {
  const remembered = store.getSnapshot();
  if (remembered.status !== "ready") return;
  const values = {
    dnsCachePollingEnabled: change.dnsCachePollingEnabled ?? remembered.dnsCachePollingEnabled,
    reverseDnsEnabled: change.reverseDnsEnabled ?? remembered.reverseDnsEnabled,
  };
  const mine = ++sequence;
  store.update({ ...values, status: "saving" });
  try {
    const reply = await setDnsMetadataSettings(values);
    if (mine === sequence) store.update({ ...reply, status: "ready", error: "", revision: store.getSnapshot().revision + 1 });
  } catch (failure) {
    if (mine === sequence) store.set({ ...remembered, error: failureText(failure), status: "ready" });
  }
}

export const dnsMetadataSettingsStore = {
  getSnapshot: store.getSnapshot,
  subscribe: store.subscribe,
  refresh,
  setDnsCachePollingEnabled: (enabled: boolean) => save({ dnsCachePollingEnabled: enabled }),
  setReverseDnsEnabled: (enabled: boolean) => save({ reverseDnsEnabled: enabled }),
};
