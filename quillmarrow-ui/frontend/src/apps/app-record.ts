import { isSystemApp } from "../lib/app-identity";
import { asRecord, isRecord, num, text } from "../lib/normalise";
import { normaliseFirewallPolicy, type AppFirewallPolicy } from "../firewall/app-firewall-policy";

export type AppType = "system" | "service" | "store" | "win32" | "unknown";
export type SignatureStatus = "valid" | "unsigned" | "invalid" | "unavailable" | "notChecked" | "notApplicable";

/** The service's application object: every field as it came, the typed ones below normalised. */
export interface AppRecord {
  [field: string]: unknown;
  appId: number;
  appIdentityId?: number;
  canonicalAppId?: number;
  appType: AppType;
  displayName: string;
  executableExists?: boolean;
  executableCheckedTime?: number;
  firstSeenTime?: number;
  lastSeenTime?: number;
  signatureCheckedTime?: number;
  metadataUpdatedTime?: number;
  iconUpdatedTime?: number;
  iconRevision?: number;
  metadataRevision?: number;
  memberCount?: number;
  signatureStatus: SignatureStatus;
  firewallPolicy?: AppFirewallPolicy;
  members?: AppRecord[];
  name?: unknown;
  path?: unknown;
}

const APP_TYPES: readonly AppType[] = ["system", "service", "store", "win32", "unknown"];
const SIGNATURE_STATUSES: readonly SignatureStatus[] = ["valid", "unsigned", "invalid", "unavailable", "notChecked", "notApplicable"];
const OPTIONAL_NUMBERS = [
  "appIdentityId", "canonicalAppId", "executableCheckedTime", "firstSeenTime", "lastSeenTime", "signatureCheckedTime",
  "metadataUpdatedTime", "iconUpdatedTime", "iconRevision", "metadataRevision", "memberCount",
] as const;

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function normalizeOne(reply: unknown, withMembers: boolean): AppRecord {
  const source = asRecord(reply);
  const appType = APP_TYPES.includes(source.appType as AppType) ? (source.appType as AppType) : "unknown";
  const record: AppRecord = {
    ...source,
    appId: num(source.appId),
    appType,
    displayName: "",
    signatureStatus: SIGNATURE_STATUSES.includes(source.signatureStatus as SignatureStatus) ? (source.signatureStatus as SignatureStatus) : "unavailable",
  };
  for (const field of OPTIONAL_NUMBERS) {
    if (finite(source[field])) record[field] = source[field] as number;
    else delete record[field];
  }
  record.displayName = isSystemApp({ path: source.path, appType, identityKind: source.identityKind }) ? "System" : text(source.displayName);
  if (typeof source.executableExists === "boolean") record.executableExists = source.executableExists;
  else delete record.executableExists;
  if (Object.prototype.hasOwnProperty.call(source, "firewallPolicy")) record.firewallPolicy = normaliseFirewallPolicy(source.firewallPolicy);
  else delete record.firewallPolicy;
  if (withMembers && Array.isArray(source.members)) record.members = source.members.map((member) => normalizeOne(member, false));
  else delete record.members;
  return record;
}

export const normalizeAppRecord = (reply: unknown): AppRecord => normalizeOne(reply, true);

export const hasOwnFirewallPolicy = (item: unknown) => isRecord(item) && Object.prototype.hasOwnProperty.call(item, "firewallPolicy");

export interface RemoveDeletedAppsResult {
  removedAppIdentityIds: number[];
  removedAppIds: number[];
  skipped: { appId: number; appIdentityId?: number; reason: string }[];
}

const positiveIds = (value: unknown) => (Array.isArray(value) ? value.map((id) => num(id)).filter((id) => id > 0) : []);

export function normalizeRemoveDeletedApps(reply: unknown): RemoveDeletedAppsResult {
  const record = asRecord(reply);
  const skipped = Array.isArray(record.skipped) ? record.skipped : [];
  return {
    removedAppIdentityIds: positiveIds(record.removedAppIdentityIds),
    removedAppIds: positiveIds(record.removedAppIds),
    skipped: skipped.map((item) => {
      const entry = asRecord(item);
      const out: RemoveDeletedAppsResult["skipped"][number] = { appId: num(entry.appId), reason: text(entry.reason, "unknown") };
      if (finite(entry.appIdentityId)) out.appIdentityId = entry.appIdentityId;
      return out;
    }),
  };
}
