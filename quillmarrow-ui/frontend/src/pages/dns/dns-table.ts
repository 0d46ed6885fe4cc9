// The DNS names table's columns, sorting, paging and column sizing, free of React.
import type { DnsSortKey, SortDirection } from "../../dns/dns-sources";

export interface DnsColumn {
  key: DnsSortKey;
  label: [string, string];
  defaultWidth: number;
  minWidth: number;
  firstDirection: SortDirection;
}

export const DNS_COLUMNS: readonly DnsColumn[] = [
  { key: "dnsName", label: ["dns.columns.dnsName", "DNS name"], defaultWidth: 280, minWidth: 180, firstDirection: "asc" },
  { key: "ipAddress", label: ["dns.columns.ipAddress", "IP address"], defaultWidth: 180, minWidth: 120, firstDirection: "asc" },
  { key: "source", label: ["dns.columns.source", "Source"], defaultWidth: 150, minWidth: 100, firstDirection: "asc" },
  { key: "firstSeen", label: ["dns.columns.firstSeen", "First seen"], defaultWidth: 140, minWidth: 140, firstDirection: "desc" },
  { key: "lastSeen", label: ["dns.columns.lastSeen", "Last seen"], defaultWidth: 140, minWidth: 140, firstDirection: "desc" },
];

export type ColumnWidths = Record<DnsSortKey, number>;

export const defaultColumnWidths = (): ColumnWidths =>
  Object.fromEntries(DNS_COLUMNS.map((c) => [c.key, c.defaultWidth])) as ColumnWidths;

export interface DnsSort {
  by: DnsSortKey;
  direction: SortDirection;
}

export const INITIAL_DNS_SORT: DnsSort = { by: "lastSeen", direction: "desc" };
export const DNS_PAGE_SIZE = 500;
export const DNS_ROW_HEIGHT = 41;
export const DNS_OVERSCAN = 10;

/** The same column flips the direction; another column starts in its own first direction. */
export function nextSort(current: DnsSort, column: DnsSortKey): DnsSort {
  if (current.by === column) return { by: column, direction: current.direction === "asc" ? "desc" : "asc" };
  return { by: column, direction: DNS_COLUMNS.find((c) => c.key === column)!.firstDirection };
}

/** Page numbers that hold any of the rows start..end (end exclusive). */
export function pagesOverlapping(start: number, end: number, pageSize: number): number[] {
  if (end <= start) return [];
  const pages: number[] = [];
  for (let page = Math.floor(start / pageSize); page <= Math.floor((end - 1) / pageSize); page++) pages.push(page);
  return pages;
}

/** The width after a drag: the start width plus the travel towards the line's end, rounded, never below the minimum. */
export function resizedWidth(column: DnsSortKey, startWidth: number, travel: number): number {
  const minimum = DNS_COLUMNS.find((c) => c.key === column)!.minWidth;
  return Math.max(minimum, Math.round(startWidth + travel));
}

const seenFormats = new Map<string, Intl.DateTimeFormat>();

/** Medium date and short time in the user's locale; null for a time that was never set. */
export function formatSeen(unixSeconds: number, locale: string): string | null {
  if (!(unixSeconds > 0)) return null;
  let format = seenFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" });
    seenFormats.set(locale, format);
  }
  return format.format(new Date(unixSeconds * 1000));
}
