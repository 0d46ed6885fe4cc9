import { onConnectionState, onStateChanged } from "../bridge/service-events";
import { getFirewallApprovals, setFirewallApprovals, type FirewallApprovalsSettings } from "../firewall/firewall-commands";
import { failureText } from "../lib/normalise";
import { createSnapshotStore } from "./store";

export interface FirewallApprovalsSnapshot extends FirewallApprovalsSettings {
  error: string;
  status: "idle" | "loading" | "ready" | "error";
  revision: number;
}

let sequence = 0;
const store = createSnapshotStore<FirewallApprovalsSnapshot>(
  { enabled: true, signedPolicy: "microsoft", autoAllowWhenClientClosed: true, defaultAllowDuration: "always", error: "", status: "idle", revision: 0 },
  () => {
    onStateChanged((change) => {
      if (change.domain === "settings" && (change.keys.length === 0 || change.keys.includes("firewallApprovals"))) void refresh();
    });
    onConnectionState((state) => {
      if (state.connected) void refresh();
    });
  },
);

function applyReply(settings: FirewallApprovalsSettings): void {
  store.update({ ...settings, status: "ready", error: "", revision: store.getSnapshot().revision + 1 });
}

async function refresh(): Promise<void> {
  const mine = ++sequence;
  store.update({ status: "loading", error: "" });
  try {
    const settings = await getFirewallApprovals();
    if (mine === sequence) applyReply(settings);
  } catch (failure) {
    if (mine === sequence) store.update({ error: failureText(failure), status: "error" });
  }
}

async function update(changes: Partial<FirewallApprovalsSettings>): Promise<void> {
  const remembered = store.getSnapshot();
  const full: FirewallApprovalsSettings = {
    enabled: changes.enabled ?? remembered.enabled,
    signedPolicy: changes.signedPolicy ?? remembered.signedPolicy,
    autoAllowWhenClientClosed: changes.autoAllowWhenClientClosed ?? remembered.autoAllowWhenClientClosed,
    defaultAllowDuration: changes.defaultAllowDuration ?? remembered.defaultAllowDuration,
  };
  const mine = ++sequence;
  store.update({ ...full, status: "loading" });
  try {
    const settings = await setFirewallApprovals(full);
    if (mine === sequence) applyReply(settings);
  } catch (failure) {
    if (mine === sequence) store.set({ ...remembered, error: failureText(failure), status: "error" });
  }
}

export const firewallApprovalsStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh, update };
