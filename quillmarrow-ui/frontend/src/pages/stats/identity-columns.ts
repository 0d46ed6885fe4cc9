// The traffic-details table's columns and the widths and visibility a user chose,
// kept in the web view's local storage.
import type { StatsEntityFilter } from "../../stats/statsModel";

export type ColumnId =
  | "direction" | "app" | "user" | "protocol" | "port" | "connectionCount" | "localAddress" | "remoteAddress" | "zone" | "addressFamily" | "receivedBytes" | "sentBytes" | "totalBytes";

export interface ColumnSpec {
  id: ColumnId;
  header: [string, string];
  menu: [string, string];
  min: number;
  width: number;
  sortable: boolean;
}

const col = (id: ColumnId, header: [string, string], min: number, width: number, sortable = true, menu: [string, string] = header): ColumnSpec => ({ id, header, menu, min, width, sortable });

export const COLUMNS: readonly ColumnSpec[] = [
  col("direction", ["stats.identity.direction.label", "Direction"], 32, 44),
  col("app", ["stats.identity.app", "App"], 140, 200),
  col("user", ["stats.identity.user", "User"], 64, 110),
  col("protocol", ["stats.identity.protocol", "Protocol"], 32, 84),
  col("port", ["stats.identity.port", "Port"], 80, 130),
  col("connectionCount", ["stats.identity.connectionCountShort", "Conn."], 44, 68, true, ["stats.identity.connectionCount", "Connection count"]),
  col("localAddress", ["stats.identity.localAddress", "Local address"], 80, 130),
  col("remoteAddress", ["stats.identity.remoteAddress", "Remote address"], 80, 130),
  col("zone", ["stats.identity.zone", "Zone"], 70, 90, false),
  col("addressFamily", ["stats.identity.af", "Address type"], 32, 50, false),
  col("receivedBytes", ["stats.direction.receivedShort", "Rcv"], 32, 100, true, ["stats.direction.received", "Received"]),
  col("sentBytes", ["stats.direction.sentShort", "Snt"], 32, 100, true, ["stats.direction.sent", "Sent"]),
  col("totalBytes", ["stats.direction.total", "Total"], 32, 100),
];

/** The menu lists the columns in this order; the table draws them in COLUMNS' order. */
export const MENU_ORDER: readonly ColumnId[] = [
  "app", "user", "direction", "protocol", "port", "connectionCount", "localAddress", "remoteAddress", "zone", "addressFamily", "receivedBytes", "sentBytes", "totalBytes",
];

export const SIZING_KEY = "quillmarrow-cnn-identity-column-sizing-v1";
export const VISIBILITY_KEY = "quillmarrow-cnn-identity-column-visibility-v1";
const DEFAULT_HIDDEN: readonly ColumnId[] = ["user", "localAddress", "zone", "addressFamily"];
const BY_ID = new Map(COLUMNS.map((c) => [c.id, c]));

export const isColumnId = (id: string): id is ColumnId => BY_ID.has(id as ColumnId);
export const columnSpec = (id: ColumnId) => BY_ID.get(id) as ColumnSpec;

export function filterColumn(filter: StatsEntityFilter): ColumnId {
  switch (filter.kind) {
    case "app":
      return "app";
    case "user":
      return "user";
    case "remoteAddress":
      return "remoteAddress";
    case "protocol":
      return "protocol";
    default:
      return "port";
  }
}

function readObject(key: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function write(key: string, value: Record<string, unknown> | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // storage is a convenience: the table works without it
  }
}

export function readStoredWidths(): Partial<Record<ColumnId, number>> {
  const widths: Partial<Record<ColumnId, number>> = {};
  for (const [id, value] of Object.entries(readObject(SIZING_KEY))) {
    if (isColumnId(id) && typeof value === "number" && Number.isFinite(value)) widths[id] = Math.max(value, columnSpec(id).min);
  }
  return widths;
}

export function readStoredVisibility(): Partial<Record<ColumnId, boolean>> {
  const visibility: Partial<Record<ColumnId, boolean>> = {};
  for (const [id, value] of Object.entries(readObject(VISIBILITY_KEY))) if (isColumnId(id) && typeof value === "boolean") visibility[id] = value;
  return visibility;
}

export const storeWidths = (widths: Partial<Record<ColumnId, number>>) => write(SIZING_KEY, widths);
export const clearWidths = () => write(SIZING_KEY, null);
export const clearVisibility = () => write(VISIBILITY_KEY, null);

/** The defaults, overlaid by the stored choices, with the filter's column always hidden. */
export function visibleColumns(stored: Partial<Record<ColumnId, boolean>>, forcedHidden: ColumnId): Record<ColumnId, boolean> {
  const visible = {} as Record<ColumnId, boolean>;
  for (const { id } of COLUMNS) visible[id] = id === forcedHidden ? false : stored[id] ?? !DEFAULT_HIDDEN.includes(id);
  return visible;
}

/** Stores each column's new value where it changed; the filter's column is never stored. */
export function storeVisibilityChange(previous: Record<ColumnId, boolean>, next: Record<ColumnId, boolean>, forcedHidden: ColumnId): void {
  const stored: Record<string, unknown> = { ...readStoredVisibility() };
  for (const { id } of COLUMNS) if (id !== forcedHidden && previous[id] !== next[id]) stored[id] = next[id];
  delete stored[forcedHidden];
  write(VISIBILITY_KEY, stored);
}
