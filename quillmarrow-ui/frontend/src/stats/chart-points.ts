// Bars of the statistics chart: the reply's buckets laid over every step of the range,
// with the axis and tooltip texts of each point.
import type { Translate } from "../i18n";
import { dateTimeFormat } from "../lib/date-format";
import type { BucketMode, StatsBucket, StatsPeriodRange, StatsSelection } from "./statsModel";

export interface ChartPoint {
  start: number;
  received: number;
  sent: number;
  total: number;
  label: string;
  range: string;
}

const point = (start: number, received: number, sent: number) => ({ start, received, sent, total: received + sent });

/** One value per local 1 January ("year") or 1st of the month ("month") from the range start to its end. */
function calendarPoints(buckets: StatsBucket[], range: StatsPeriodRange, mode: "year" | "month") {
  const keyOf = (seconds: number) => {
    const date = new Date(seconds * 1000);
    return mode === "year" ? new Date(date.getFullYear(), 0, 1).getTime() : new Date(date.getFullYear(), date.getMonth(), 1).getTime();
  };
  const sums = new Map<number, { received: number; sent: number }>();
  for (const bucket of buckets) {
    if (bucket.start < range.start || bucket.start >= range.endExclusive) continue;
    const key = keyOf(bucket.start);
    const sum = sums.get(key) ?? { received: 0, sent: 0 };
    sum.received += bucket.receivedBytes;
    sum.sent += bucket.sentBytes;
    sums.set(key, sum);
  }
  const points = [];
  const first = new Date(keyOf(range.start));
  for (let step = 0; ; step++) {
    const date = mode === "year" ? new Date(first.getFullYear() + step, 0, 1) : new Date(first.getFullYear(), first.getMonth() + step, 1);
    const start = Math.floor(date.getTime() / 1000);
    if (start >= range.endExclusive) break;
    const sum = sums.get(date.getTime()) ?? { received: 0, sent: 0 };
    points.push(point(start, sum.received, sum.sent));
  }
  return points;
}

export function fillBuckets(buckets: StatsBucket[], range: StatsPeriodRange): ReturnType<typeof point>[] {
  const asGiven = () => buckets.map((b) => point(b.start, b.receivedBytes, b.sentBytes));
  if (!Number.isFinite(range.start) || !Number.isFinite(range.endExclusive) || range.endExclusive <= range.start) return asGiven();
  if (range.bucketMode === "year" || range.bucketMode === "month") return calendarPoints(buckets, range, range.bucketMode);
  if (!(range.bucketSeconds > 0)) return asGiven();
  const byStart = new Map(buckets.map((b) => [b.start, b]));
  const points = [];
  for (let start = range.start; start < range.endExclusive; start += range.bucketSeconds) {
    const bucket = byStart.get(start);
    points.push(point(start, bucket?.receivedBytes ?? 0, bucket?.sentBytes ?? 0));
  }
  return points;
}

const format = (locale: string, options: Intl.DateTimeFormatOptions, seconds: number) => dateTimeFormat(locale, options).format(seconds * 1000);

export function axisLabel(start: number, bucketMode: BucketMode, bucketSeconds: number, locale: string): string {
  if (bucketMode === "year") return format(locale, { year: "numeric" }, start);
  if (bucketMode === "month") return format(locale, { month: "short" }, start);
  if (bucketSeconds >= 86400) return format(locale, { month: "short", day: "numeric" }, start);
  return format(locale, { timeStyle: "short" }, start);
}

export function rangeTitle(start: number, bucketMode: BucketMode, bucketSeconds: number, locale: string): string {
  if (bucketMode === "year") return format(locale, { year: "numeric" }, start);
  if (bucketMode === "month") return format(locale, { month: "long", year: "numeric" }, start);
  const options: Intl.DateTimeFormatOptions = bucketSeconds >= 86400 ? { month: "short", day: "numeric" } : { timeStyle: "short" };
  return `${format(locale, options, start)} - ${format(locale, options, start + bucketSeconds)}`;
}

export function chartPoints(buckets: StatsBucket[], range: StatsPeriodRange, locale: string): ChartPoint[] {
  return fillBuckets(buckets, range).map((p) => ({
    ...p,
    label: axisLabel(p.start, range.bucketMode, range.bucketSeconds, locale),
    range: rangeTitle(p.start, range.bucketMode, range.bucketSeconds, locale),
  }));
}

const SHORTCUT_LABELS: Record<string, [string, string]> = {
  lastHour: ["stats.period.lastHour", "Last hour"],
  last24Hours: ["stats.period.last24Hours", "Last 24 hours"],
  last30Days: ["stats.period.last30Days", "Last 30 days"],
  last12Months: ["stats.period.last12Months", "Last 12 months"],
};

export function periodLabel(selection: StatsSelection, t: Translate, locale: string): string {
  if (selection.kind === "shortcut") {
    const [key, english] = SHORTCUT_LABELS[selection.period] ?? SHORTCUT_LABELS.last12Months;
    return t(key, { defaultValue: english });
  }
  const y = selection.year ?? 1970;
  const m = (selection.month ?? 1) - 1;
  const at = (date: Date) => Math.floor(date.getTime() / 1000);
  switch (selection.level) {
    case "all":
      return t("stats.period.all", { defaultValue: "All" });
    case "year":
      return String(y);
    case "month":
      return format(locale, { month: "long", year: "numeric" }, at(new Date(y, m, 1)));
    case "day":
      return format(locale, { dateStyle: "medium" }, at(new Date(y, m, selection.day ?? 1)));
    default:
      return format(locale, { dateStyle: "medium", timeStyle: "short" }, at(new Date(y, m, selection.day ?? 1, selection.hour ?? 0)));
  }
}
