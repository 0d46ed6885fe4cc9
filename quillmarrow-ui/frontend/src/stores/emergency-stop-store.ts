import { onConnectionState, onStateChanged } from "../bridge/service-events";
import { getEmergencyStop, setEmergencyStop, type EmergencyStopState } from "../firewall/firewall-commands";
import { failureText } from "../lib/normalise";
import { createSnapshotStore } from "./store";

export interface EmergencyStopSnapshot {
  state: EmergencyStopState | null;
  status: "idle" | "loading" | "ready" | "error" | "mutating";
  error: string;
  revision: number;
}

let sequence = 0;
const store = createSnapshotStore<EmergencyStopSnapshot>({ state: null, status: "idle", error: "", revision: 0 }, () => {
  onStateChanged((change) => {
    if (change.domain === "firewall" && (change.keys.length === 0 || change.keys.includes("emergencyStop"))) void refresh();
  });
  onConnectionState((connection) => {
    if (connection.connected) {
      void refresh();
      return;
    }
    sequence++;
    store.set({ state: null, status: "idle", error: "", revision: store.getSnapshot().revision + 1 });
  });
  void refresh();
});

const bump = () => store.getSnapshot().revision + 1;

async function refresh(): Promise<void> {
  const mine = ++sequence;
  store.update({ status: "loading", error: "" });
  try {
    const state = await getEmergencyStop();
    if (mine === sequence) store.update({ state, status: "ready", revision: bump() });
  } catch (failure) {
    if (mine === sequence) store.update({ status: "error", error: failureText(failure), revision: bump() });
  }
}

async function setEnabled(enabled: boolean): Promise<void> {
  const mine = ++sequence;
  store.update({ status: "mutating", error: "" });
  try {
    const state = await setEmergencyStop(enabled);
    if (mine === sequence) store.update({ state, status: "ready", revision: bump() });
  } catch (failure) {
    if (mine !== sequence) throw failure;
    const error = failureText(failure);
    try {
      const state = await getEmergencyStop();
      store.update({ state, status: "ready", error, revision: bump() });
    } catch {
      store.update({ status: "error", error, revision: bump() });
    }
    throw failure;
  }
}

export const emergencyStopStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh, setEnabled };
