import { isInformationalBand, severityBand } from "../../security/security-event-presentation";
import type { SecurityEvent } from "../../security/security-event-records";
import { needsReview, visibleEvents, type SecurityEventsSnapshot } from "../../stores/security-events-store";

export type SecurityFilter = "muted" | "unacknowledged" | "info" | "warning" | "high" | "warningOrHigh";
export const FILTER_ORDER: readonly SecurityFilter[] = ["muted", "unacknowledged", "info", "warning", "high", "warningOrHigh"];

/** These filters look at informational events too, so they list everything. */
export const forcesFullList = (filter: SecurityFilter | null) => filter === "info" || filter === "muted" || filter === "unacknowledged";

export const baseEvents = (snapshot: SecurityEventsSnapshot, filter: SecurityFilter | null) => visibleEvents(snapshot, forcesFullList(filter));

const KEEPS: Record<SecurityFilter, (event: SecurityEvent) => boolean> = {
  muted: (event) => event.muted,
  unacknowledged: needsReview,
  info: (event) => isInformationalBand(severityBand(event.severity)),
  warning: (event) => severityBand(event.severity) === "warning",
  high: (event) => severityBand(event.severity) === "high",
  warningOrHigh: (event) => !isInformationalBand(severityBand(event.severity)),
};

export const filterEvents = (events: SecurityEvent[], filter: SecurityFilter | null) => (filter ? events.filter(KEEPS[filter]) : events);

/** The note's figures when fewer informational events were sent than exist, else null. */
export function infoTruncation(snapshot: SecurityEventsSnapshot, filter: SecurityFilter | null): { shown: number; total: number } | null {
  const listed = snapshot.showInfo || forcesFullList(filter);
  return listed && snapshot.info.length < snapshot.infoTotal ? { shown: snapshot.info.length, total: snapshot.infoTotal } : null;
}

export type TimelineRange = "24h" | "7d";
export const RANGE_MS: Record<TimelineRange, number> = { "24h": 86_400_000, "7d": 604_800_000 };
const MAX_ROWS = 12;
const MIN_WIDTH_PERCENT = 0.8;

export interface TimelineBar {
  event: SecurityEvent;
  /** share of the window, in percent, always left to right */
  start: number;
  width: number;
}

export interface TimelineRow {
  key: string;
  /** set for the one row that groups every new device */
  group: boolean;
  events: SecurityEvent[];
  bars: TimelineBar[];
}

function bar(event: SecurityEvent, windowStart: number, windowMs: number): TimelineBar {
  const start = Math.max(0, ((Math.max(event.firstSeen, windowStart) - windowStart) / windowMs) * 100);
  const end = Math.min(100, ((event.lastSeen - windowStart) / windowMs) * 100);
  return { event, start, width: Math.max(end - start, MIN_WIDTH_PERCENT) };
}

/** The timeline's rows: every new device in one row where the first of them stands, the others one each, at most twelve. */
export function timelineRows(events: SecurityEvent[], range: TimelineRange, now: number): TimelineRow[] {
  const windowMs = RANGE_MS[range];
  const windowStart = now - windowMs;
  const rows: TimelineRow[] = [];
  let group: TimelineRow | null = null;
  for (const event of events) {
    if (event.lastSeen < windowStart) continue;
    if (event.category === "newDevice") {
      if (!group) {
        group = { key: "newDevice", group: true, events: [], bars: [] };
        rows.push(group);
      }
      group.events.push(event);
      group.bars.push(bar(event, windowStart, windowMs));
    } else {
      rows.push({ key: `event-${event.id}`, group: false, events: [event], bars: [bar(event, windowStart, windowMs)] });
    }
  }
  return rows.slice(0, MAX_ROWS);
}

const relativeFormats = new Map<string, Intl.RelativeTimeFormat>();

function relativeFormat(locale: string): Intl.RelativeTimeFormat {
  let format = relativeFormats.get(locale);
  if (!format) {
    try {
      format = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
    } catch {
      format = new Intl.RelativeTimeFormat("en", { numeric: "auto" });
    }
    relativeFormats.set(locale, format);
  }
  return format;
}

/** How long ago a time was, in the language's own words, in the largest unit that fits and cut toward zero. */
export function relativeTimeText(locale: string, time: number, now: number): string {
  const seconds = Math.round((time - now) / 1000);
  const magnitude = Math.abs(seconds);
  const format = relativeFormat(locale);
  if (magnitude < 60) return format.format(seconds, "second");
  if (magnitude < 3600) return format.format(Math.trunc(seconds / 60), "minute");
  if (magnitude < 86400) return format.format(Math.trunc(seconds / 3600), "hour");
  return format.format(Math.trunc(seconds / 86400), "day");
}
