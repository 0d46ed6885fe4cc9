// The statistics commands: each takes its request as JSON text and answers JSON text.
import { invoke } from "../bridge/native-bridge";
import { appDisplayName } from "../lib/app-identity";
import { asRecord, num, parseJsonText, text } from "../lib/normalise";
import {
  entityFilterToRequest,
  normalizeTrafficStats,
  rangeRequestFields,
  type StatsEntityFilter,
  type StatsPeriodRange,
  type StatsZone,
} from "./statsModel";

export const APP_LIMIT = 500;
export const BREAKDOWN_PAGE = 500;
export const IDENTITY_PAGE = 100;

const withFilter = (body: Record<string, unknown>, filter: StatsEntityFilter | null) =>
  filter ? { ...body, filter: entityFilterToRequest(filter) } : body;

const request = async (command: string, body: Record<string, unknown>) => parseJsonText(await invoke(command, { requestJson: JSON.stringify(body) }));

export async function getTrafficStats(range: StatsPeriodRange, zone: StatsZone, filter: StatsEntityFilter | null) {
  const body = withFilter({ ...rangeRequestFields(range), zone, appMode: "dual", appLimit: APP_LIMIT }, filter);
  return normalizeTrafficStats(await request("get_traffic_stats", body));
}

export type BreakdownMode = "received" | "sent" | "both";

export interface BreakdownRow {
  key: string;
  label: string;
  receivedBytes: number;
  sentBytes: number;
  protocol?: number;
  protocolLabel?: string;
  port?: number;
  portServiceName?: string;
  portServiceDescription?: string;
  portServiceTransport?: string;
  remoteAddress?: string;
  remoteName?: string;
  remoteNameSource?: string;
  remoteNameConfidence?: unknown;
  remoteNames?: string[];
}

const OPTIONAL_TEXTS = ["protocolLabel", "portServiceName", "portServiceDescription", "portServiceTransport", "remoteAddress", "remoteName", "remoteNameSource"] as const;

export function normalizeBreakdownRow(item: unknown): BreakdownRow {
  const source = asRecord(item);
  const row: BreakdownRow = { key: text(source.key), label: text(source.label), receivedBytes: num(source.receivedBytes), sentBytes: num(source.sentBytes) };
  if (typeof source.protocol === "number" && Number.isFinite(source.protocol)) row.protocol = source.protocol;
  if (typeof source.port === "number" && Number.isFinite(source.port)) row.port = source.port;
  for (const field of OPTIONAL_TEXTS) if (typeof source[field] === "string") row[field] = source[field] as string;
  if ("remoteNameConfidence" in source) row.remoteNameConfidence = source.remoteNameConfidence;
  if (Array.isArray(source.remoteNames)) row.remoteNames = source.remoteNames.filter((name): name is string => typeof name === "string");
  return row;
}

export interface BreakdownReply {
  totalCount: number;
  rows: BreakdownRow[];
}

export interface BreakdownQuery {
  breakdown: string;
  zone: StatsZone;
  mode: BreakdownMode;
  range: StatsPeriodRange;
  filter: StatsEntityFilter | null;
  limit: number;
  offset?: number;
}

export async function getCnnBreakdown(query: BreakdownQuery): Promise<BreakdownReply> {
  const { breakdown, zone, mode, range, filter, limit, offset } = query;
  const head = offset === undefined ? { breakdown, zone, mode } : { breakdown, zone, mode, offset };
  const reply = asRecord(await request("get_cnn_breakdown", withFilter({ ...head, limit, ...rangeRequestFields(range) }, filter)));
  const rows = Array.isArray(reply.rows) ? reply.rows.map(normalizeBreakdownRow) : [];
  return { totalCount: typeof reply.totalCount === "number" && Number.isFinite(reply.totalCount) ? reply.totalCount : rows.length, rows };
}

/** One count of a breakdown kind: the reply's total, else its number of rows. */
export async function getBreakdownCount(breakdown: string, range: StatsPeriodRange, zone: StatsZone, filter: StatsEntityFilter | null) {
  const body = withFilter({ breakdown, mode: "both", ...rangeRequestFields(range), zone }, filter);
  const reply = asRecord(await request("get_cnn_breakdown", { ...body, limit: 1 }));
  if (typeof reply.totalCount === "number" && Number.isFinite(reply.totalCount)) return reply.totalCount;
  return Array.isArray(reply.rows) ? reply.rows.length : 0;
}

export const refreshAppMetadata = () => invoke("refresh_app_metadata");

export interface IdentityReportRow {
  [field: string]: unknown;
  appId: number;
  addressFamily: number;
  connectionCount: number;
  kind: number;
  protocol: number;
  receivedBytes: number;
  sentBytes: number;
  totalBytes: number;
  zone: number;
  direction: number;
  port: number;
  displayName: string;
  userName: string;
}

const ROW_NUMBERS = ["appId", "addressFamily", "connectionCount", "kind", "protocol", "receivedBytes", "sentBytes", "totalBytes", "zone", "direction"] as const;
const ROW_OPTIONAL_NUMBERS = ["appIdentityId", "canonicalAppId", "memberCount"] as const;

export function normalizeIdentityRow(item: unknown): IdentityReportRow {
  const source = asRecord(item);
  const row = { ...source } as IdentityReportRow;
  for (const field of ROW_NUMBERS) row[field] = num(source[field]);
  for (const field of ROW_OPTIONAL_NUMBERS) if (!(typeof source[field] === "number" && Number.isFinite(source[field]))) delete row[field];
  const ownPort = source.port;
  row.port = typeof ownPort === "number" && Number.isFinite(ownPort) ? ownPort : num(row.direction === 0 ? source.localPort : source.remotePort);
  row.displayName = appDisplayName(source, typeof source.displayName === "string" ? source.displayName : undefined);
  row.userName = text(source.userName);
  return row;
}

export function normalizeIdentityReport(reply: unknown): { totalCount: number; rows: IdentityReportRow[] } {
  const record = asRecord(reply);
  const rows = Array.isArray(record.rows) ? record.rows.map(normalizeIdentityRow) : [];
  return { totalCount: typeof record.totalCount === "number" && Number.isFinite(record.totalCount) ? record.totalCount : rows.length, rows };
}

export interface IdentityReportQuery {
  filter: StatsEntityFilter;
  zone: StatsZone;
  sortBy: string;
  sortDirection: "asc" | "desc";
  range: StatsPeriodRange;
  offset: number;
}

export async function getCnnIdentityReport(query: IdentityReportQuery) {
  const { filter, zone, sortBy, sortDirection, range, offset } = query;
  const body = { filter: entityFilterToRequest(filter), zone, sortBy, sortDirection, ...rangeRequestFields(range), offset, limit: IDENTITY_PAGE };
  return normalizeIdentityReport(await request("get_cnn_identity_report", body));
}
