// Request wrappers of the learnt address names and the display names of their sources.
import { invoke } from "../bridge/native-bridge";
import type { Translate } from "../i18n";
import { asRecord, isRecord, num, parseJsonText, text } from "../lib/normalise";

export interface DnsMetadataRow {
  id: number;
  addressFamily: number;
  /** Unix seconds */
  firstSeen: number;
  /** Unix seconds */
  lastSeen: number;
  dnsName: string;
  ipAddress: string;
  recordType: string;
  source: string;
}

export interface DnsMetadataPage {
  totalCount: number;
  sources: string[];
  rows: DnsMetadataRow[];
}

export type DnsSortKey = "dnsName" | "ipAddress" | "source" | "firstSeen" | "lastSeen";
export type SortDirection = "asc" | "desc";

export interface DnsMetadataRequest {
  offset: number;
  limit: number;
  sortBy: DnsSortKey;
  sortDirection: SortDirection;
  nameFilter: string;
  source: string;
}

export interface DnsMetadataSummary {
  totalUniqueDomains: number;
  totalUniqueIpAddresses: number;
  dnsCacheUniqueDomains: number;
  browserUniqueDomains: number;
}

export interface AddressName {
  name: string;
  source: string;
  recordType: string;
}

export interface AddressNameQuery {
  ip: string;
  firstSeen: number;
  lastSeen: number;
}

export const MAX_NAME_LOOKUP_ITEMS = 256;
const INVALID_NAMES = "Invalid address name response.";

function normaliseRow(value: unknown): DnsMetadataRow {
  const row = asRecord(value);
  return {
    id: num(row.id),
    addressFamily: num(row.addressFamily),
    firstSeen: num(row.firstSeen),
    lastSeen: num(row.lastSeen),
    dnsName: text(row.dnsName),
    ipAddress: text(row.ipAddress),
    recordType: text(row.recordType),
    source: text(row.source),
  };
}

export function normaliseDnsMetadata(reply: unknown): DnsMetadataPage {
  const record = asRecord(reply);
  const rows = Array.isArray(record.rows) ? record.rows.map(normaliseRow) : [];
  const sources = Array.isArray(record.sources) ? record.sources.filter((s): s is string => typeof s === "string" && s !== "") : [];
  return { totalCount: num(record.totalCount, rows.length), sources: [...new Set(sources)], rows };
}

export function normaliseDnsSummary(reply: unknown): DnsMetadataSummary {
  const record = asRecord(reply);
  return {
    totalUniqueDomains: num(record.totalUniqueDomains),
    totalUniqueIpAddresses: num(record.totalUniqueIpAddresses),
    dnsCacheUniqueDomains: num(record.dnsCacheUniqueDomains),
    browserUniqueDomains: num(record.browserUniqueDomains),
  };
}

/** The reply of a name lookup as a map from address to its names, in the service's order. */
export function parseAddressNames(reply: unknown): Map<string, AddressName[]> {
  const record = asRecord(reply);
  if (!Array.isArray(record.items)) throw new Error(INVALID_NAMES);
  const names = new Map<string, AddressName[]>();
  for (const item of record.items) {
    if (!isRecord(item) || typeof item.ip !== "string" || !Array.isArray(item.names)) throw new Error(INVALID_NAMES);
    const kept: AddressName[] = [];
    for (const entry of item.names) {
      const name = asRecord(entry);
      if (typeof name.name !== "string" || name.name === "") continue;
      kept.push({ name: name.name, source: text(name.source), recordType: text(name.recordType) });
    }
    names.set(item.ip, kept);
  }
  return names;
}

export async function getDnsMetadata(request: DnsMetadataRequest): Promise<DnsMetadataPage> {
  return normaliseDnsMetadata(parseJsonText(await invoke("get_dns_metadata", { requestJson: JSON.stringify(request) })));
}

export async function getDnsMetadataSummary(): Promise<DnsMetadataSummary> {
  return normaliseDnsSummary(parseJsonText(await invoke("get_dns_metadata_summary")));
}

export async function lookupIpNames(items: readonly AddressNameQuery[]): Promise<Map<string, AddressName[]>> {
  // A batch larger than the service takes is a caller's fault, not something to send.
  if (items.length > MAX_NAME_LOOKUP_ITEMS) throw new RangeError(`lookupIpNames takes at most ${MAX_NAME_LOOKUP_ITEMS} items`);
  return parseAddressNames(parseJsonText(await invoke("lookup_ip_names", { items })));
}

const KNOWN_SOURCES = new Map([
  ["dnsQuery", "System Lookups"],
  ["dnsCache", "System Cache"],
  ["browser", "Browser"],
  ["reverseDns", "Reverse DNS"],
]);

/** "fooBar_baz" -> "Foo Bar Baz": camel-case humps and runs of "-" or "_" become word breaks. */
export function humaniseSource(source: string): string {
  return source
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .replace(/[-_]+/g, " ")
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .map((word) => word[0].toUpperCase() + word.slice(1))
    .join(" ");
}

export function dnsSourceLabel(source: string, t: Translate): string {
  const known = KNOWN_SOURCES.get(source);
  if (known !== undefined) return t(`dns.sources.${source}`, { defaultValue: known });
  return humaniseSource(source) || t("common.unknown");
}
