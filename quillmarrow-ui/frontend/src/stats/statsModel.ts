// Statistics periods, drill-down, entity filters and reply normalisers shared by the
// Statistics and Traffic details pages and the shell state behind them. Times are whole
// Unix seconds from local calendar dates; months are 1 to 12.
import type { Translate } from "../i18n";
import { appDisplayName } from "../lib/app-identity";
import { asRecord, isRecord, num } from "../lib/normalise";

export type ShortcutPeriod = "lastHour" | "last24Hours" | "last30Days" | "last12Months";
export type CalendarLevel = "all" | "year" | "month" | "day" | "hour";
export type StatsSelection =
  | { kind: "shortcut"; period: ShortcutPeriod }
  | { kind: "calendar"; level: CalendarLevel; year?: number; month?: number; day?: number; hour?: number };
export type BucketMode = "fixed" | "month" | "year";
export interface StatsPeriodRange {
  period: string;
  start: number;
  endExclusive: number;
  bucketSeconds: number;
  bucketMode: BucketMode;
}
export type StatsZone = "internet" | "localNetwork" | "all";
export type StatsBreakdown = "apps" | "remoteIps" | "remotePorts" | "localPorts" | "protocols" | "users";
export type StatsEntityFilter =
  | { kind: "app"; label: string; appId: number }
  | { kind: "user"; label: string; userSid: string }
  | { kind: "remoteAddress"; label: string; remoteAddress: string }
  | { kind: "remotePort"; label: string; remotePort: number; protocol?: number }
  | { kind: "localPort"; label: string; localPort: number; protocol?: number }
  | { kind: "protocol"; label: string; protocol: number };
export interface StatsView {
  breakdown: StatsBreakdown;
  entityFilter: StatsEntityFilter | null;
  selection: StatsSelection;
  zone: StatsZone;
}
export type IdentitySortKey =
  | "totalBytes" | "receivedBytes" | "sentBytes" | "app" | "user" | "direction" | "protocol" | "localAddress" | "remoteAddress" | "port" | "connectionCount";
export interface CnnIdentityReportState {
  filter: StatsEntityFilter;
  periodRange: StatsPeriodRange;
  sortBy: IdentitySortKey;
  sortDirection: "asc" | "desc";
  zone: StatsZone;
}

export const SHORTCUT_PERIODS: readonly ShortcutPeriod[] = ["lastHour", "last24Hours", "last30Days", "last12Months"];
export const STATS_ZONES: readonly StatsZone[] = ["internet", "localNetwork", "all"];
export const STATS_BREAKDOWNS: readonly StatsBreakdown[] = ["apps", "remoteIps", "remotePorts", "localPorts", "protocols", "users"];
export const BREAKDOWN_COUNT_KINDS = ["remoteIps", "remotePorts", "localPorts", "protocols", "users"] as const;
export type BreakdownCountKind = (typeof BREAKDOWN_COUNT_KINDS)[number];
export const IDENTITY_SORT_KEYS: readonly IdentitySortKey[] = [
  "totalBytes", "receivedBytes", "sentBytes", "app", "user", "direction", "protocol", "localAddress", "remoteAddress", "port", "connectionCount",
];
const BUCKET_MODES: readonly BucketMode[] = ["fixed", "month", "year"];
const LEVEL_FIELDS: Record<CalendarLevel, readonly ("year" | "month" | "day" | "hour")[]> = {
  all: [], year: ["year"], month: ["year", "month"], day: ["year", "month", "day"], hour: ["year", "month", "day", "hour"],
};

export const DEFAULT_STATS_VIEW: StatsView = {
  breakdown: "apps",
  entityFilter: null,
  selection: { kind: "shortcut", period: "lastHour" },
  zone: "internet",
};

const seconds = (date: Date) => Math.floor(date.getTime() / 1000);
const range = (period: string, start: Date, end: Date, bucketSeconds: number, bucketMode: BucketMode): StatsPeriodRange => ({
  period, start: seconds(start), endExclusive: seconds(end), bucketSeconds, bucketMode,
});

const calendarOf = (date: Date, level: CalendarLevel): StatsSelection => {
  const fields = { year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate(), hour: date.getHours() };
  const selection: StatsSelection = { kind: "calendar", level };
  for (const field of LEVEL_FIELDS[level]) selection[field] = fields[field];
  return selection;
};

export function periodValueToSelection(value: string, now = new Date()): StatsSelection {
  if (value === "all") return { kind: "calendar", level: "all" };
  if (value === "today") return calendarOf(now, "day");
  if (value === "yesterday") return calendarOf(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1), "day");
  if (value === "thisMonth") return calendarOf(now, "month");
  if (value === "previousMonth") return calendarOf(new Date(now.getFullYear(), now.getMonth() - 1, 1), "month");
  return { kind: "shortcut", period: value as ShortcutPeriod };
}

export function selectionToPeriodValue(selection: StatsSelection): string | undefined {
  if (selection.kind === "shortcut") return selection.period;
  return selection.level === "all" ? "all" : undefined;
}

export function selectionToPeriodRange(selection: StatsSelection, now = new Date()): StatsPeriodRange {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  if (selection.kind === "shortcut") {
    if (selection.period === "lastHour") {
      const base = new Date(y, m, d, now.getHours(), now.getMinutes() - (now.getMinutes() % 5));
      return range("lastHour", new Date(base.getTime() - 55 * 60_000), new Date(base.getTime() + 5 * 60_000), 300, "fixed");
    }
    if (selection.period === "last30Days") return range("last30Days", new Date(y, m, d - 29), new Date(y, m, d + 1), 86400, "fixed");
    if (selection.period === "last12Months") return range("last12Months", new Date(y, m - 11, 1), new Date(y, m + 1, 1), 86400, "month");
    const h = now.getHours();
    return range("last24Hours", new Date(y, m, d, h - 23), new Date(y, m, d, h + 1), 3600, "fixed");
  }
  const year = selection.year ?? y;
  const month = (selection.month ?? 1) - 1;
  const day = selection.day ?? 1;
  const hour = selection.hour ?? 0;
  switch (selection.level) {
    case "all":
      return range("all", new Date(y - 5, 0, 1), new Date(y + 1, 0, 1), 86400, "year");
    case "year":
      return range("year", new Date(year, 0, 1), new Date(year + 1, 0, 1), 86400, "month");
    case "month":
      return range("month", new Date(year, month, 1), new Date(year, month + 1, 1), 86400, "fixed");
    case "day":
      return range("day", new Date(year, month, day), new Date(year, month, day + 1), 3600, "fixed");
    default:
      return range("hour", new Date(year, month, day, hour), new Date(year, month, day, hour + 1), 300, "fixed");
  }
}

const DRILL_FROM_CALENDAR: Partial<Record<CalendarLevel, CalendarLevel>> = { all: "year", year: "month", month: "day", day: "hour" };

export function drillDownSelection(selection: StatsSelection, bucketStart: number): StatsSelection | null {
  if (!Number.isFinite(bucketStart)) return null;
  const date = new Date(bucketStart * 1000);
  if (selection.kind === "shortcut") {
    if (selection.period === "last12Months") return calendarOf(date, "month");
    if (selection.period === "last30Days") return calendarOf(date, "day");
    return calendarOf(date, "hour");
  }
  const next = DRILL_FROM_CALENDAR[selection.level];
  return next ? calendarOf(date, next) : null;
}

export function selectionsEqual(a: StatsSelection, b: StatsSelection): boolean {
  if (a.kind === "shortcut" || b.kind === "shortcut") return a.kind === b.kind && (a as { period: string }).period === (b as { period: string }).period;
  return a.level === b.level && LEVEL_FIELDS[a.level].every((field) => a[field] === b[field]);
}

export function isValidSelection(value: unknown): value is StatsSelection {
  if (!isRecord(value)) return false;
  if (value.kind === "shortcut") return SHORTCUT_PERIODS.includes(value.period as ShortcutPeriod);
  if (value.kind !== "calendar" || !(typeof value.level === "string" && value.level in LEVEL_FIELDS)) return false;
  return LEVEL_FIELDS[value.level as CalendarLevel].every((field) => typeof value[field] === "number" && Number.isFinite(value[field]));
}

export function entityFilterToRequest(filter: StatsEntityFilter): Record<string, unknown> {
  switch (filter.kind) {
    case "app":
      return { appId: filter.appId };
    case "user":
      return { userSid: filter.userSid };
    case "remoteAddress":
      return { remoteAddress: filter.remoteAddress };
    case "protocol":
      return { protocol: filter.protocol };
    case "remotePort":
      return typeof filter.protocol === "number" ? { remotePort: filter.remotePort, protocol: filter.protocol } : { remotePort: filter.remotePort };
    case "localPort":
      return typeof filter.protocol === "number" ? { localPort: filter.localPort, protocol: filter.protocol } : { localPort: filter.localPort };
  }
}

const finiteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function isValidEntityFilter(value: unknown): value is StatsEntityFilter {
  if (!isRecord(value) || typeof value.label !== "string") return false;
  const optionalProtocol = value.protocol === undefined || finiteNumber(value.protocol);
  switch (value.kind) {
    case "app":
      return finiteNumber(value.appId);
    case "user":
      return typeof value.userSid === "string";
    case "remoteAddress":
      return typeof value.remoteAddress === "string";
    case "remotePort":
      return finiteNumber(value.remotePort) && optionalProtocol;
    case "localPort":
      return finiteNumber(value.localPort) && optionalProtocol;
    case "protocol":
      return finiteNumber(value.protocol);
    default:
      return false;
  }
}

export function entityFiltersEqual(a: StatsEntityFilter | null, b: StatsEntityFilter | null): boolean {
  if (!a || !b) return a === b;
  return a.kind === b.kind && JSON.stringify(entityFilterToRequest(a)) === JSON.stringify(entityFilterToRequest(b));
}

export function isValidPeriodRange(value: unknown): value is StatsPeriodRange {
  return (
    isRecord(value) &&
    typeof value.period === "string" &&
    finiteNumber(value.start) &&
    finiteNumber(value.endExclusive) &&
    finiteNumber(value.bucketSeconds) &&
    BUCKET_MODES.includes(value.bucketMode as BucketMode)
  );
}

export function isValidIdentityReportState(value: unknown): value is CnnIdentityReportState {
  return (
    isRecord(value) &&
    isValidEntityFilter(value.filter) &&
    isValidPeriodRange(value.periodRange) &&
    IDENTITY_SORT_KEYS.includes(value.sortBy as IdentitySortKey) &&
    (value.sortDirection === "asc" || value.sortDirection === "desc") &&
    STATS_ZONES.includes(value.zone as StatsZone)
  );
}

/** A view read from the history, accepted field by field; anything unreadable takes the default's value. */
export function sanitizeStatsView(value: unknown): StatsView {
  const record = asRecord(value);
  return {
    breakdown: STATS_BREAKDOWNS.includes(record.breakdown as StatsBreakdown) ? (record.breakdown as StatsBreakdown) : DEFAULT_STATS_VIEW.breakdown,
    entityFilter: isValidEntityFilter(record.entityFilter) ? record.entityFilter : null,
    selection: isValidSelection(record.selection) ? record.selection : DEFAULT_STATS_VIEW.selection,
    zone: STATS_ZONES.includes(record.zone as StatsZone) ? (record.zone as StatsZone) : DEFAULT_STATS_VIEW.zone,
  };
}

export const viewsEqual = (a: StatsView, b: StatsView) =>
  a.breakdown === b.breakdown && a.zone === b.zone && entityFiltersEqual(a.entityFilter, b.entityFilter) && selectionsEqual(a.selection, b.selection);

export const isDefaultView = (view: StatsView) =>
  view.breakdown === DEFAULT_STATS_VIEW.breakdown && view.zone === DEFAULT_STATS_VIEW.zone && view.entityFilter === null && selectionsEqual(view.selection, DEFAULT_STATS_VIEW.selection);

export interface StatsAppRow {
  [field: string]: unknown;
  appId: number;
  receivedBytes: number;
  sentBytes: number;
  displayName: string;
  appIdentityId?: number;
  canonicalAppId?: number;
}
export interface StatsBucket {
  start: number;
  receivedBytes: number;
  sentBytes: number;
}
export type BreakdownCounts = Partial<Record<BreakdownCountKind, number>>;
export interface TrafficStatsReply {
  period: unknown;
  periodStart: unknown;
  periodEndExclusive: unknown;
  bucketSeconds: unknown;
  bucketMode: unknown;
  connectionHistoryEnabled: boolean;
  stats: { receivedBytes: number; sentBytes: number; buckets: StatsBucket[]; apps: StatsAppRow[]; appCount: number };
  breakdownCounts: BreakdownCounts;
}

const OPTIONAL_APP_NUMBERS = ["appIdentityId", "canonicalAppId", "iconRevision", "iconUpdatedTime", "memberCount", "metadataRevision", "metadataUpdatedTime"];
const PASSED_APP_FIELDS = ["name", "path", "companyName", "productName", "description", "iconToken", "identityKind", "identityKey", "metadataStatus"];

export function normalizeStatsApp(item: unknown): StatsAppRow {
  const source = asRecord(item);
  const row: StatsAppRow = {
    appId: num(source.appId),
    receivedBytes: num(source.receivedBytes),
    sentBytes: num(source.sentBytes),
    displayName: appDisplayName(source, typeof source.displayName === "string" ? source.displayName : undefined),
  };
  for (const field of OPTIONAL_APP_NUMBERS) if (finiteNumber(source[field])) row[field] = source[field];
  for (const field of PASSED_APP_FIELDS) if (field in source) row[field] = source[field];
  return row;
}

export function normalizeBreakdownCounts(value: unknown): BreakdownCounts {
  const record = asRecord(value);
  const counts: BreakdownCounts = {};
  for (const kind of BREAKDOWN_COUNT_KINDS) if (finiteNumber(record[kind])) counts[kind] = record[kind] as number;
  return counts;
}

export function normalizeTrafficStats(reply: unknown): TrafficStatsReply {
  const record = asRecord(reply);
  const stats = asRecord(record.stats);
  const apps = Array.isArray(stats.apps) ? stats.apps.map(normalizeStatsApp) : [];
  const buckets = Array.isArray(stats.buckets)
    ? stats.buckets.map((bucket) => {
        const b = asRecord(bucket);
        return { start: num(b.start), receivedBytes: num(b.receivedBytes), sentBytes: num(b.sentBytes) };
      })
    : [];
  return {
    period: record.period,
    periodStart: record.periodStart,
    periodEndExclusive: record.periodEndExclusive,
    bucketSeconds: record.bucketSeconds,
    bucketMode: record.bucketMode,
    connectionHistoryEnabled: record.connectionHistoryEnabled !== false,
    stats: { receivedBytes: num(stats.receivedBytes), sentBytes: num(stats.sentBytes), buckets, apps, appCount: Math.max(num(stats.appCount), apps.length) },
    breakdownCounts: normalizeBreakdownCounts(record.breakdownCounts),
  };
}

export const hasBreakdownCounts = (counts: unknown) => BREAKDOWN_COUNT_KINDS.some((kind) => typeof asRecord(counts)[kind] === "number");

/** The range a loaded reply reports, each field falling back to the one computed for the selection. */
export function replyPeriodRange(stats: TrafficStatsReply | null, fallback: StatsPeriodRange): StatsPeriodRange {
  if (!stats) return fallback;
  return {
    period: typeof stats.period === "string" ? stats.period : fallback.period,
    start: finiteNumber(stats.periodStart) ? stats.periodStart : fallback.start,
    endExclusive: finiteNumber(stats.periodEndExclusive) ? stats.periodEndExclusive : fallback.endExclusive,
    bucketSeconds: finiteNumber(stats.bucketSeconds) ? stats.bucketSeconds : fallback.bucketSeconds,
    bucketMode: BUCKET_MODES.includes(stats.bucketMode as BucketMode) ? (stats.bucketMode as BucketMode) : fallback.bucketMode,
  };
}

export function findStatsApp(filter: { appId: number; label: string }, stats: TrafficStatsReply | null): StatsAppRow {
  const found = stats?.stats.apps.find((app) => app.appId === filter.appId);
  return found ?? { appId: filter.appId, name: filter.label || `#${filter.appId}`, displayName: "", path: "", receivedBytes: 0, sentBytes: 0 };
}

export function zoneTitle(zone: StatsZone, t: Translate): string {
  if (zone === "all") return t("stats.zone.allZones", { defaultValue: "All zones" });
  if (zone === "internet") return t("stats.zone.internet", { defaultValue: "Internet" });
  return t("stats.zone.localNetwork", { defaultValue: "Local Network" });
}

/** The range fields every statistics request carries. */
export const rangeRequestFields = (range: StatsPeriodRange) => ({
  period: range.period,
  periodEndExclusive: range.endExclusive,
  periodStart: range.start,
  bucketSeconds: range.bucketSeconds,
  bucketMode: range.bucketMode,
});
