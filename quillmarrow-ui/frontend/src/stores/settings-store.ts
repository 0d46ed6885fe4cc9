import { invoke } from "../bridge/native-bridge";
import { onConnectionState, onStateChanged } from "../bridge/service-events";
import { asRecord, failureText, flag, flagDefaultTrue, parseJsonText } from "../lib/normalise";
import { createSnapshotStore } from "./store";

const call = async (command: string, args?: Record<string, unknown>) => asRecord(parseJsonText(await invoke(command, args)));

export type BrowserConnectorStatus = "active" | "stale" | "disabled";
export interface BrowserConnectorState {
  browserConnectorEnabled: boolean;
  browserConnectorLastMessageUnixSeconds: number | null;
  browserConnectorStatus: BrowserConnectorStatus;
}

function normaliseBrowserConnector(record: Record<string, unknown>): BrowserConnectorState {
  const enabled = flag(record.browserConnectorEnabled);
  const last = record.browserConnectorLastMessageUnixSeconds;
  const status = record.browserConnectorStatus;
  return {
    browserConnectorEnabled: enabled,
    browserConnectorLastMessageUnixSeconds: typeof last === "number" && Number.isFinite(last) && last > 0 ? last : null,
    browserConnectorStatus: status === "active" || status === "stale" || status === "disabled" ? status : enabled ? "stale" : "disabled",
  };
}

const dnsSettings = (record: Record<string, unknown>) => ({
  dnsCachePollingEnabled: flagDefaultTrue(record.dnsCachePollingEnabled),
  reverseDnsEnabled: flagDefaultTrue(record.reverseDnsEnabled),
});

export const getDnsMetadataSettings = async () => dnsSettings(await call("get_dns_metadata_settings"));
export const setDnsMetadataSettings = async (settings: { dnsCachePollingEnabled: boolean; reverseDnsEnabled: boolean }) =>
  dnsSettings(await call("set_dns_metadata_settings", settings));
export const getBrowserConnector = async () => normaliseBrowserConnector(await call("get_browser_connector_enabled"));
export const setBrowserConnector = async (enabled: boolean) => normaliseBrowserConnector(await call("set_browser_connector_enabled", { enabled }));
export const getPassiveDiscovery = async () => ({ passiveDiscoveryEnabled: flag((await call("get_passive_discovery")).passiveDiscoveryEnabled) });
export const setPassiveDiscovery = async (enabled: boolean) => ({
  passiveDiscoveryEnabled: flag((await call("set_passive_discovery", { enabled })).passiveDiscoveryEnabled),
});
export const getStatisticsSettings = async () => ({ connectionHistoryEnabled: flagDefaultTrue((await call("get_statistics_settings")).connectionHistoryEnabled) });
export const setStatisticsSettings = async (enabled: boolean) => ({
  connectionHistoryEnabled: flagDefaultTrue((await call("set_statistics_settings", { enabled })).connectionHistoryEnabled),
});

interface BrowserConnectorSnapshot extends BrowserConnectorState {
  error: string;
  status: "idle" | "loading" | "ready" | "error";
  revision: number;
}

const CONNECTOR_KEYS = ["browserConnectorEnabled", "browserConnectorLastMessageUnixSeconds", "browserConnectorStatus"];
let sequence = 0;
const store = createSnapshotStore<BrowserConnectorSnapshot>(
  { browserConnectorEnabled: false, browserConnectorLastMessageUnixSeconds: null, browserConnectorStatus: "disabled", error: "", status: "idle", revision: 0 },
  () => {
    onStateChanged((change) => {
      if (change.domain === "settings" && (change.keys.length === 0 || change.keys.some((k) => CONNECTOR_KEYS.includes(k)))) void refresh();
    });
    onConnectionState((state) => {
      if (state.connected) void refresh();
    });
  },
);

async function apply(request: Promise<BrowserConnectorState>, remembered: BrowserConnectorSnapshot | null): Promise<void> {
  const mine = ++sequence;
  try {
    const state = await request;
    if (mine === sequence) store.update({ ...state, status: "ready", error: "", revision: store.getSnapshot().revision + 1 });
  } catch (failure) {
    if (mine !== sequence) return;
    store.set({ ...(remembered ?? store.getSnapshot()), error: failureText(failure), status: "error" });
  }
}

function refresh(): Promise<void> {
  store.update({ status: "loading", error: "" });
  return apply(getBrowserConnector(), null);
}

function setBrowserConnectorEnabled(enabled: boolean): Promise<void> {
  const remembered = store.getSnapshot();
  const shown: BrowserConnectorStatus = !enabled ? "disabled" : remembered.browserConnectorStatus === "active" ? "active" : "stale";
  store.update({ browserConnectorEnabled: enabled, browserConnectorStatus: shown, status: "loading" });
  return apply(setBrowserConnector(enabled), remembered);
}

export const browserConnectorStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, refresh, setBrowserConnectorEnabled };
