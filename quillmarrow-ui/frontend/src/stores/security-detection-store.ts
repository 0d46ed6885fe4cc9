import { failureText } from "../lib/normalise";
import {
  getSecurityDetection,
  saveSecurityDetection,
  type DetectionSettings,
  type DetectionValues,
  type ServicePolicy,
} from "../security/security-detection";
import { createSnapshotStore, useStore } from "./store";
import { installSettingsReloads, type SettingsSnapshotBase } from "./toggle-settings-store";

export interface SecurityDetectionSnapshot extends SettingsSnapshotBase {
  settings: DetectionSettings | null;
}

let sequence = 0;
// Subscribing installs the reloads but loads nothing: the pages that show the settings refresh it.
const store = createSnapshotStore<SecurityDetectionSnapshot>({ settings: null, status: "idle", error: "", revision: 0 }, () =>
  installSettingsReloads(["securityDetection"], refresh),
);

async function refresh(): Promise<void> {
  const mine = ++sequence;
  store.update({ status: "loading", error: "" });
  try {
    const settings = await getSecurityDetection();
    if (mine === sequence) store.update({ settings, status: "ready", error: "", revision: store.getSnapshot().revision + 1 });
  } catch (failure) {
    if (mine === sequence) store.update({ settings: null, status: "error", error: failureText(failure), revision: store.getSnapshot().revision + 1 });
  }
}

/** Saves values and policies; the newest request's failure is shown by the store and passed on. */
async function save(request: { values: DetectionValues; servicePolicies: readonly ServicePolicy[] }): Promise<void> {
  const mine = ++sequence;
  store.update({ status: "saving", error: "" });
  try {
    const settings = await saveSecurityDetection(request);
    if (mine === sequence) store.update({ settings, status: "ready", error: "" });
  } catch (failure) {
    if (mine !== sequence) return;
    store.update({ status: "error", error: failureText(failure) });
    throw failure;
  }
}

export const securityDetectionStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh, save };
export const useSecurityDetection = () => useStore(securityDetectionStore);
