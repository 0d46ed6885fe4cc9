import { invoke } from "../bridge/native-bridge";
import { asRecord, num, parseJsonText } from "../lib/normalise";
import { hasOwnFirewallPolicy, normalizeAppRecord, normalizeRemoveDeletedApps, type AppRecord, type RemoveDeletedAppsResult } from "./app-record";

export { getAppIconDataUrl } from "./app-icon-data-url";

export const MISSING_POLICY_TEXT =
  "The connected Quillmarrow service does not expose app firewall policy. Restart or deploy quillsvc and reload Apps.";
export const INVALID_METADATA_TEXT = "Invalid app metadata response.";

const parsed = async (command: string, args?: Record<string, unknown>) => parseJsonText(await invoke(command, args));

export interface ListedAppRecord extends AppRecord {
  receivedBytes: number;
  sentBytes: number;
}

export async function getAppsList(limit = 5000): Promise<{ apps: ListedAppRecord[] }> {
  const items = asRecord(await parsed("get_apps_list", { limit })).apps;
  const list = Array.isArray(items) ? items : [];
  // An older service answers without policies; showing its list would offer controls that cannot work.
  if (!list.every(hasOwnFirewallPolicy)) throw new Error(MISSING_POLICY_TEXT);
  return {
    apps: list.map((item) => {
      const record = normalizeAppRecord(item);
      return { ...record, receivedBytes: num(record.receivedBytes), sentBytes: num(record.sentBytes) };
    }),
  };
}

export const getAppDetail = async (appId: number) => normalizeAppRecord(await parsed("get_app_detail", { appId }));

export async function getAppsMetadata(appIds: number[]): Promise<AppRecord[]> {
  const apps = asRecord(await parsed("get_realtime_metadata", { appIds })).apps;
  if (!Array.isArray(apps)) throw new Error(INVALID_METADATA_TEXT);
  return apps.map(normalizeAppRecord);
}

export const fetchRealtimeMetadata = getAppsMetadata;

export const refreshOneApp = async (appId: number) => normalizeAppRecord(await parsed("refresh_one_app", { appId, includeSignature: true }));

export const setAppFirewallPolicy = async (appId: number, policy: { incoming: string; outgoing: string }) =>
  normalizeAppRecord(await parsed("set_app_firewall_policy", { appId, incoming: policy.incoming, outgoing: policy.outgoing }));

export const removeDeletedApps = async (appIds: number[]): Promise<RemoveDeletedAppsResult> =>
  normalizeRemoveDeletedApps(await parsed("remove_deleted_apps", { appIds }));

/** Asks the desktop program to show the file in its folder; the System pseudo-path has no folder. */
export async function openExecutableFolder(path: string): Promise<void> {
  if (path === "" || path === "SYSTEM") return;
  await invoke("open_executable_folder", { path });
}

