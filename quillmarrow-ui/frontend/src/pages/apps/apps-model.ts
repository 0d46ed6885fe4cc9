// What the Applications page derives from the loaded records: names, file status, the
// firewall summary, the filters, the sort and the counters. Pure functions, no React.
import type { AppRecord } from "../../apps/app-record";
import type { AppFirewallPolicy } from "../../firewall/app-firewall-policy";
import type { Translate } from "../../i18n";
import { isSystemApp } from "../../lib/app-identity";

export type ExistenceFilter = "all" | "existing" | "deleted";
export type PolicyFilter = "all" | "allowed" | "ask" | "blocked";
export type SignatureFilter = "all" | "unsigned";
export type AppTypeFilter = "all" | "win32" | "service" | "store" | "system";
export type FileStatus = "existing" | "deleted" | "unknown";
export type PolicySummary = "allowed" | "blocked" | "ask" | "auto" | "mixed";
export type SortDirection = "asc" | "desc";

export const SORT_KEYS = ["name", "path", "type", "status", "policy", "product", "company", "firstSeen", "lastSeen"] as const;
export type SortKey = (typeof SORT_KEYS)[number];

export interface AppsFilters {
  existenceFilter: ExistenceFilter;
  policyFilter: PolicyFilter;
  signatureFilter: SignatureFilter;
  appTypeFilter: AppTypeFilter;
  metadataFilter: string;
}

export interface SortChoice {
  sortBy: SortKey;
  sortDirection: SortDirection;
}

const blankToNull = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value.trim() : null);
const textOf = (value: unknown) => (typeof value === "string" ? value : "");

/** The text after the last slash, once every backslash is read as a slash. */
export const pathFileName = (path: unknown) => {
  const full = textOf(path).replace(/\\/g, "/");
  return full.slice(full.lastIndexOf("/") + 1);
};

export function appDisplayName(app: AppRecord): string {
  if (isSystemApp(app)) return "System";
  const service = app.appType === "service" ? [app.serviceDisplayName, app.displayName] : [];
  const candidates = [...service, app.productName, app.displayName, app.originalFileName, pathFileName(app.path), app.name, app.path];
  for (const candidate of candidates) {
    const chosen = blankToNull(candidate);
    if (chosen !== null) return chosen;
  }
  return `App ${app.appId}`;
}

export function fileStatus(app: AppRecord): FileStatus {
  if (app.executableExists === false && (app.executableCheckedTime ?? 0) > 0) return "deleted";
  if (app.executableExists === true) return "existing";
  return "unknown";
}

export function policySummary(policy: AppFirewallPolicy | undefined): PolicySummary {
  const incoming = policy?.incoming ?? "auto";
  const outgoing = policy?.outgoing ?? "auto";
  if (incoming !== outgoing) return "mixed";
  if (incoming === "allow") return "allowed";
  if (incoming === "deny") return "blocked";
  return incoming;
}

export const grantRunning = (app: AppRecord) => app.firewallPolicy?.temporary === true && app.firewallPolicy.temporaryDuration !== undefined;

/** The firewall toggle's value: a running grant reads as Allow. */
export function toggleValue(app: AppRecord): "allow" | "deny" | "ask" | "auto" | "mixed" {
  const summary = policySummary(app.firewallPolicy);
  if (grantRunning(app) || summary === "allowed") return "allow";
  if (summary === "blocked") return "deny";
  return summary;
}

const passesPolicy = (filter: PolicyFilter, summary: PolicySummary) => {
  if (filter === "all") return true;
  if (filter === "ask") return summary === "ask" || summary === "auto";
  return summary === filter;
};

/** A filter text, trimmed and lower-cased; "" passes everything. */
export const filterNeedle = (text: string, locale?: string) => text.trim().toLocaleLowerCase(locale);

// The lower-cased searchable texts of each record, made once per record and locale:
// a keystroke then only compares, it does not lower-case thousands of texts again.
const haystacks = new WeakMap<AppRecord, { locale: string | undefined; fields: string[] }>();

function searchFields(app: AppRecord, locale?: string): string[] {
  const held = haystacks.get(app);
  if (held && held.locale === locale) return held.fields;
  const fields = [appDisplayName(app), app.path, pathFileName(app.path), app.name, app.companyName, app.productName, app.displayName, app.originalFileName, app.description]
    .filter((field): field is string => typeof field === "string" && field !== "")
    .map((field) => field.toLocaleLowerCase(locale));
  haystacks.set(app, { locale, fields });
  return fields;
}

function matchesText(app: AppRecord, needle: string, locale?: string): boolean {
  return needle === "" || searchFields(app, locale).some((field) => field.includes(needle));
}

export function passesFilters(app: AppRecord, filters: AppsFilters, needle: string, locale?: string): boolean {
  return (
    (filters.existenceFilter === "all" || fileStatus(app) === filters.existenceFilter) &&
    (filters.appTypeFilter === "all" || app.appType === filters.appTypeFilter) &&
    passesPolicy(filters.policyFilter, policySummary(app.firewallPolicy)) &&
    (filters.signatureFilter === "all" || app.signatureStatus === "unsigned") &&
    matchesText(app, needle, locale)
  );
}

function sortValue(app: AppRecord, key: SortKey): string | number {
  switch (key) {
    case "name": return appDisplayName(app);
    case "path": return textOf(app.path);
    case "type": return textOf(app.appType);
    case "status": return fileStatus(app);
    case "policy": return policySummary(app.firewallPolicy);
    case "product": return textOf(app.productName);
    case "company": return textOf(app.companyName);
    case "firstSeen": return app.firstSeenTime ?? 0;
    case "lastSeen": return app.lastSeenTime ?? 0;
  }
}

/** Sorted copy; equal values keep the service's order (the sort is stable). */
export function sortApps<T extends AppRecord>(apps: readonly T[], choice: SortChoice, locale?: string): T[] {
  const factor = choice.sortDirection === "asc" ? 1 : -1;
  const collator = new Intl.Collator(locale, { sensitivity: "base" });
  // each value once, not once per comparison: names walk a dozen fields
  const keyed = apps.map((app) => ({ app, value: sortValue(app, choice.sortBy) }));
  keyed.sort((a, b) => {
    if (typeof a.value === "number" && typeof b.value === "number") return (a.value - b.value) * factor;
    return collator.compare(String(a.value), String(b.value)) * factor;
  });
  return keyed.map((entry) => entry.app);
}

export function visibleApps<T extends AppRecord>(apps: readonly T[], filters: AppsFilters, choice: SortChoice, locale?: string): T[] {
  const needle = filterNeedle(filters.metadataFilter, locale);
  return sortApps(apps.filter((app) => passesFilters(app, filters, needle, locale)), choice, locale);
}

/** A new key keeps the direction only when it is the current key; dates start newest first. */
export function chooseSortKey(current: SortChoice, key: SortKey): SortChoice {
  if (key === current.sortBy) return current;
  return { sortBy: key, sortDirection: key === "firstSeen" || key === "lastSeen" ? "desc" : "asc" };
}

export const flipSortDirection = (current: SortChoice): SortChoice => ({ ...current, sortDirection: current.sortDirection === "asc" ? "desc" : "asc" });

export const SORT_STORAGE_KEY = "quillmarrow.apps.sort";
export const DEFAULT_SORT: SortChoice = { sortBy: "firstSeen", sortDirection: "desc" };

export function parseStoredSort(stored: string | null): SortChoice {
  if (stored === null) return DEFAULT_SORT;
  try {
    const value = JSON.parse(stored) as Partial<SortChoice> | null;
    if (value && (SORT_KEYS as readonly unknown[]).includes(value.sortBy) && (value.sortDirection === "asc" || value.sortDirection === "desc")) {
      return { sortBy: value.sortBy as SortKey, sortDirection: value.sortDirection };
    }
  } catch {
    // unreadable text: the default
  }
  return DEFAULT_SORT;
}

export function readStoredSort(): SortChoice {
  try {
    return parseStoredSort(localStorage.getItem(SORT_STORAGE_KEY));
  } catch {
    return DEFAULT_SORT;
  }
}

export function writeStoredSort(choice: SortChoice): void {
  try {
    localStorage.setItem(SORT_STORAGE_KEY, JSON.stringify({ sortBy: choice.sortBy, sortDirection: choice.sortDirection }));
  } catch {
    // kept in memory only
  }
}

export interface AppsCounts {
  allowed: number;
  ask: number;
  blocked: number;
  unsigned: number;
  existing: number;
  deleted: number;
}

export function countApps(apps: readonly AppRecord[]): AppsCounts {
  const counts: AppsCounts = { allowed: 0, ask: 0, blocked: 0, unsigned: 0, existing: 0, deleted: 0 };
  for (const app of apps) {
    const summary = policySummary(app.firewallPolicy);
    if (summary === "allowed") counts.allowed++;
    else if (summary === "blocked") counts.blocked++;
    else if (summary === "ask" || summary === "auto") counts.ask++;
    if (app.signatureStatus === "unsigned") counts.unsigned++;
    const status = fileStatus(app);
    if (status === "existing") counts.existing++;
    else if (status === "deleted") counts.deleted++;
  }
  return counts;
}

/** Applications that share the identity of `app`: the same identity id above 0, or the same application id. */
export const sharesIdentity = (app: AppRecord, other: AppRecord) =>
  other.appId === app.appId || ((app.appIdentityId ?? 0) > 0 && other.appIdentityId === app.appIdentityId);

/** The deleted applications the remove dialog lists: the candidates and those sharing an identity with one. */
export function removalListing(apps: readonly AppRecord[], candidateIds: readonly number[]): AppRecord[] {
  const candidates = new Set(candidateIds);
  const identities = new Set(apps.filter((app) => candidates.has(app.appId) && (app.appIdentityId ?? 0) > 0).map((app) => app.appIdentityId));
  return apps.filter((app) => fileStatus(app) === "deleted" && (candidates.has(app.appId) || ((app.appIdentityId ?? 0) > 0 && identities.has(app.appIdentityId))));
}

/** Skipped applications counted per reason, in the order the reasons first appear. */
export function skipCounts(skipped: readonly { reason: string }[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const entry of skipped) counts.set(entry.reason, (counts.get(entry.reason) ?? 0) + 1);
  return [...counts];
}

/** The "Filter by" values of an application's menu, empty ones left out. */
export function filterByValues(app: AppRecord): string[] {
  const file = pathFileName(app.path) || textOf(app.originalFileName) || textOf(app.name);
  return [file, textOf(app.productName), textOf(app.companyName), textOf(app.description)].filter((value) => value !== "");
}

const SKIP_KEYS: Record<string, [string, string]> = {
  notDeleted: ["apps.remove.skipReason.notDeleted", "{{formattedCount}} still present"],
  notFound: ["apps.remove.skipReason.notFound", "{{formattedCount}} not found"],
  unknownExecutableState: ["apps.remove.skipReason.unknownExecutableState", "{{formattedCount}} unknown file status"],
};

/** "2 not found, 1 still present": the skipped applications per reason. */
export function skipSummary(t: Translate, skipped: readonly { reason: string }[], formatCount: (count: number) => string): string {
  return skipCounts(skipped)
    .map(([reason, count]) => {
      // a reason is the service's text: "constructor" must not find the object's own members
      const [key, english] = Object.prototype.hasOwnProperty.call(SKIP_KEYS, reason)
        ? SKIP_KEYS[reason]
        : ["apps.remove.skipReason.other", "{{formattedCount}} skipped: {{reason}}"];
      return t(key, { count, formattedCount: formatCount(count), reason, defaultValue: english });
    })
    .join(", ");
}
