// What the app info dialog derives from the partial record it is opened with and
// from the records it loads.
import type { AppRecord } from "../../apps/app-record";
import { normalizeAppRecord } from "../../apps/app-record";
import type { ToggleValue } from "../../firewall/FirewallActionToggle";
import { text } from "../../lib/normalise";

export type PartialApp = Record<string, unknown>;

const FALLBACK_FIELDS = [
  "companyName", "description", "displayName", "iconRevision", "iconToken", "metadataRevision", "metadataStatus",
  "identityKind", "identityKey", "memberCount", "name", "path", "productName", "canonicalAppId",
] as const;

const positive = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

/** The canonical app of an identity when known, else the app itself. */
export const appLoadId = (app: PartialApp): number => (positive(app.canonicalAppId) ? app.canonicalAppId : positive(app.appId) ? app.appId : 0);

export function fallbackAppRecord(app: PartialApp): AppRecord {
  const source: PartialApp = {
    appId: appLoadId(app),
    appIdentityId: typeof app.appIdentityId === "number" ? app.appIdentityId : app.appId,
    appType: typeof app.appType === "string" && app.appType ? app.appType : "unknown",
  };
  for (const field of FALLBACK_FIELDS) if (field in app) source[field] = app[field];
  return normalizeAppRecord(source);
}

// A folder named like a version: letters, digits, ".", "_" and "-", holding a dotted number.
const VERSION_FOLDER = /^[A-Za-z0-9._-]+$/;
const DOTTED_NUMBER = /\d+\.\d+/;

export function versionLabel(record: AppRecord): string {
  const fileVersion = text(record.fileVersion);
  if (fileVersion) return fileVersion;
  const path = text(record.path);
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  for (let i = parts.length - 2; i >= 0; i--) {
    if (VERSION_FOLDER.test(parts[i]) && DOTTED_NUMBER.test(parts[i])) return parts[i];
  }
  const file = path.split(/[\\/]/).pop() ?? "";
  if (file) return file;
  return text(record.name) || `#${record.appId}`;
}

export function firewallValue(record: AppRecord | null): ToggleValue {
  const policy = record?.firewallPolicy;
  if (!policy) return "auto";
  if (policy.temporary) return "allow";
  return policy.incoming === policy.outgoing ? policy.incoming : "mixed";
}

export const canOpenFolder = (record: AppRecord | null) => {
  const path = text(record?.path);
  return record?.executableExists === true && path !== "" && path !== "SYSTEM";
};
