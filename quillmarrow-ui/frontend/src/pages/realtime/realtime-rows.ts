// What the Realtime table shows of a row: labels, filters and order.
import type { AppRecord } from "../../apps/app-record";
import type { AddressName } from "../../dns/dns-sources";
import { text } from "../../lib/normalise";
import type { RealtimeEntry } from "../../traffic/realtime-snapshot";
import type { RealtimePreferences } from "../../traffic/realtime-preferences-store";
import { isIcmpProtocol, portSuffix, protocolEndpointLabel, protocolHasPorts, protocolName } from "../../traffic/ip-protocols";

export type NameLookup = (address: string) => readonly AddressName[];
const NO_NAMES: readonly AddressName[] = [];
export const noNames: NameLookup = () => NO_NAMES;

export const isSummaryRow = (row: RealtimeEntry) => row.summaryZone !== undefined;
const isIncoming = (row: RealtimeEntry) => row.direction === 0;

/** An address, bracketed when it holds ":", with the port for port-carrying protocols. */
export const endpoint = (address: string, protocol: number, port: number) =>
  (address.includes(":") ? `[${address}]` : address) + portSuffix(protocol, port);

export const protocolPart = (row: RealtimeEntry) =>
  isIcmpProtocol(row.protocol) ? protocolEndpointLabel(row.protocol, row.localPort) : protocolName(row.protocol);

export function connectionListLabel(row: RealtimeEntry, names: readonly AddressName[]): string {
  const local = protocolHasPorts(row.protocol) ? `:${row.localPort} ` : "";
  const arrow = isIncoming(row) ? "←" : "→";
  const remote = names.length > 0 ? names[0].name + portSuffix(row.protocol, row.remotePort) : endpoint(row.remoteAddress, row.protocol, row.remotePort);
  return `${protocolPart(row)}  ${local}${arrow} ${remote}`;
}

export function connectionEnds(row: RealtimeEntry): { from: string; to: string } {
  const local = endpoint(row.localAddress, row.protocol, row.localPort);
  const remote = endpoint(row.remoteAddress, row.protocol, row.remotePort);
  return isIncoming(row) ? { from: remote, to: local } : { from: local, to: remote };
}

export function connectionFullText(row: RealtimeEntry): string {
  const { from, to } = connectionEnds(row);
  return `${protocolPart(row)}  ${from} → ${to}`;
}

export const isReverseName = (name: AddressName) => name.source === "reverseDns";

export function connectionTooltip(row: RealtimeEntry, names: readonly AddressName[], reverseSuffix: string): string {
  const lines = [connectionFullText(row)];
  for (const name of names) lines.push(isReverseName(name) ? `${name.name} (${reverseSuffix})` : name.name);
  return lines.join("\n");
}

export function appLabel(app: AppRecord | undefined, appId: number): string {
  return text(app?.displayName) || text(app?.path) || String(appId);
}

/** The service port of a connection: the local one when it came in, the remote one when it went out. */
export const servicePort = (row: RealtimeEntry) => (isIncoming(row) ? row.localPort : row.remotePort);

export interface RowContext {
  connections: boolean;
  direction?: number;
  apps: ReadonlyMap<number, AppRecord>;
  names: NameLookup;
  locale: string;
  search: string;
}

function policyMatches(app: AppRecord | undefined, policy: RealtimePreferences["policy"]): boolean {
  if (policy === "all") return true;
  const rule = app?.firewallPolicy;
  if (!rule) return false;
  if (rule.temporary) return policy === "allow";
  return rule.incoming === policy || rule.outgoing === policy;
}

function haystack(row: RealtimeEntry, context: RowContext): string {
  const app = context.apps.get(row.appId);
  const path = text(app?.path);
  if (!context.connections) return `${appLabel(app, row.appId)} ${path} ${row.processId}`;
  const names = context.names(row.remoteAddress);
  return [connectionListLabel(row, names), connectionFullText(row), ...names.map((n) => n.name), text(app?.displayName), path, String(row.processId)].join(" ");
}

/** The rows the table lists, summary rows of the apps view left out. */
export function filterRows(rows: readonly RealtimeEntry[], preferences: RealtimePreferences, context: RowContext): RealtimeEntry[] {
  const needle = context.search.trim().toLocaleLowerCase(context.locale);
  return rows.filter((row) => {
    if (context.connections && context.direction !== undefined && row.direction !== context.direction) return false;
    if (!context.connections && row.appIdentityId === 0) return false;
    if (preferences.activeOnly && !row.active[0] && !row.active[1]) return false;
    if (!context.connections && preferences.onlineAppsOnly && row.connectionCount === 0) return false;
    if (context.connections && preferences.hideClosedConnections && row.connectionCount === 0) return false;
    if (!policyMatches(context.apps.get(row.appId), preferences.policy)) return false;
    return needle === "" || haystack(row, context).toLocaleLowerCase(context.locale).includes(needle);
  });
}

const collators = new Map<string, Intl.Collator>();
function collatorFor(locale: string): Intl.Collator {
  let collator = collators.get(locale);
  if (!collator) {
    try {
      collator = new Intl.Collator(locale, { numeric: true, sensitivity: "base" });
    } catch {
      collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
    }
    collators.set(locale, collator);
  }
  return collator;
}

const compareBig = (a: bigint, b: bigint) => (a < b ? -1 : a > b ? 1 : 0);

export function sortRows(rows: readonly RealtimeEntry[], preferences: Pick<RealtimePreferences, "sort" | "descending" | "mode">, context: RowContext): RealtimeEntry[] {
  const collator = collatorFor(context.locale);
  const { sort, descending, mode } = preferences;
  const labels = new Map<RealtimeEntry, string>();
  const label = (row: RealtimeEntry) => {
    let value = labels.get(row);
    if (value === undefined) {
      value = context.connections ? connectionListLabel(row, context.names(row.remoteAddress)) : appLabel(context.apps.get(row.appId), row.appId);
      labels.set(row, value);
    }
    return value;
  };
  const field = (a: RealtimeEntry, b: RealtimeEntry): number => {
    if (sort === "name") return collator.compare(label(a), label(b));
    if (sort === "connections") return context.connections ? a.processId - b.processId : a.connectionCount - b.connectionCount;
    const index = sort === "in" ? 0 : 1;
    return compareBig(a[mode][index], b[mode][index]);
  };
  return [...rows].sort((a, b) => {
    const order = field(a, b);
    if (order !== 0) return descending ? -order : order;
    return collator.compare(a.id, b.id);
  });
}

/** The rows in the order last shown, rows that joined since at the end. */
export function keepOrder(previous: readonly string[], rows: readonly RealtimeEntry[], rowKey: (row: RealtimeEntry) => string): RealtimeEntry[] {
  const byKey = new Map(rows.map((row) => [rowKey(row), row]));
  const kept: RealtimeEntry[] = [];
  for (const key of previous) {
    const row = byKey.get(key);
    if (row) {
      kept.push(row);
      byKey.delete(key);
    }
  }
  return kept.concat([...byKey.values()]);
}

/** A newly chosen header sorts descending, except the name, which starts ascending; the same header again flips it. */
export function nextSort(current: Pick<RealtimePreferences, "sort" | "descending">, chosen: RealtimePreferences["sort"]) {
  if (current.sort === chosen) return { sort: chosen, descending: !current.descending };
  return { sort: chosen, descending: chosen !== "name" };
}

export function activeFilterCount(preferences: RealtimePreferences): number {
  return [preferences.activeOnly, preferences.onlineAppsOnly, preferences.hideClosedConnections, preferences.policy !== "all"].filter(Boolean).length;
}

/** Row names: 1 internet, 0 local network, anything else this computer. */
export function zoneRowName(zone: number): [string, string] {
  if (zone === 1) return ["stats.zone.internet", "Internet"];
  if (zone === 0) return ["stats.zone.localNetwork", "Local Network"];
  return ["realtime.computer", "This computer"];
}

/** Section titles: 2 all zones, 1 internet, otherwise local network. */
export function zoneSectionTitle(zone: number): [string, string] {
  if (zone === 2) return ["stats.zone.allZones", "All zones"];
  if (zone === 1) return ["stats.zone.internet", "Internet"];
  return ["stats.zone.localNetwork", "Local Network"];
}

export const rowKeyOf = (connections: boolean) => (row: RealtimeEntry) => (connections ? `${row.id}@${row.createdAt}` : row.id);

export const LATEST_ASKED = 51;
export const LATEST_SHOWN = 50;

const rateSum = (row: RealtimeEntry) => row.rate[0] + row.rate[1];

/** Busiest first, then the most recently active or created, then by id; the first 50 and whether more came. */
export function latestConnections(rows: readonly RealtimeEntry[]): { shown: RealtimeEntry[]; more: boolean } {
  const sorted = [...rows].sort((a, b) => {
    const busy = compareBig(rateSum(b), rateSum(a));
    if (busy !== 0) return busy;
    const recent = Math.max(b.lastActivityAt, b.createdAt) - Math.max(a.lastActivityAt, a.createdAt);
    if (recent !== 0) return recent;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
  return { shown: sorted.slice(0, LATEST_SHOWN), more: sorted.length > LATEST_SHOWN };
}
