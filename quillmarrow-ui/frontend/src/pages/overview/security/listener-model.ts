import type { AppRecord } from "../../../apps/app-record";
import type { Translate } from "../../../i18n";
import { fileNameOf } from "../../../lib/app-identity";
import { text } from "../../../lib/normalise";
import type { ServiceObservation } from "./security-overview-records";

export const APP_BATCH = 32;

/** The distinct positive app ids, ascending, in requests of at most 32. */
export function appIdBatches(observations: readonly ServiceObservation[]): number[][] {
  const ids = [...new Set(observations.map((o) => o.appId).filter((id) => id > 0))].sort((a, b) => a - b);
  const batches: number[][] = [];
  for (let i = 0; i < ids.length; i += APP_BATCH) batches.push(ids.slice(i, i + APP_BATCH));
  return batches;
}

/** The identity an observation belongs to: its own, else its application record's. */
export const identityOf = (o: ServiceObservation, record: AppRecord | undefined) => o.appIdentityId || (record?.appIdentityId ?? 0);

export function listenerName(t: Translate, o: ServiceObservation, record: AppRecord | undefined): string {
  const service = record?.appType === "service" ? text(record.serviceDisplayName) : "";
  return service || (record?.displayName ?? "") || o.appName || text(record?.name) || t("overview.security.unknownApp", { defaultValue: "Unknown app" });
}

const pathOf = (o: ServiceObservation, record: AppRecord | undefined) => text(record?.path) || o.appPath;

export function listenerFile(t: Translate, o: ServiceObservation, record: AppRecord | undefined): string {
  const path = pathOf(o, record);
  return (path && fileNameOf(path)) || o.appName || text(record?.originalFileName) || t("overview.security.unknownFile", { defaultValue: "Unknown file" });
}

const accentSensitive = new Intl.Collator(undefined, { sensitivity: "accent" });
/** The file is worth showing only when it says more than the name: case does not count, accents do. */
export const fileDiffers = (file: string, name: string) => accentSensitive.compare(file, name) !== 0;

export function endpointText(address: string, port: number): string {
  return address.includes(":") ? `[${address}]:${port}` : `${address}:${port}`;
}

export function listenerIconToken(o: ServiceObservation, record: AppRecord | undefined): string | null {
  const token = text(record?.iconToken);
  if (token) return token;
  const path = pathOf(o, record);
  if (record?.appType === "system" || path.toUpperCase() === "SYSTEM" || o.appName.toUpperCase() === "SYSTEM") return "default:system";
  if (record?.appType === "service") return "default:service";
  return path ? "default:win32" : null;
}

/** The one (application, identity) pair the observations involve, when there is exactly one with both ids. */
export function singleApp(observations: readonly ServiceObservation[], records: ReadonlyMap<number, AppRecord>): { appId: number; identity: number } | null {
  const pairs = new Map<string, { appId: number; identity: number }>();
  for (const o of observations) {
    const identity = identityOf(o, records.get(o.appId));
    pairs.set(`${o.appId}:${identity}`, { appId: o.appId, identity });
  }
  if (pairs.size !== 1) return null;
  const [pair] = pairs.values();
  return pair.appId > 0 && pair.identity > 0 ? pair : null;
}
