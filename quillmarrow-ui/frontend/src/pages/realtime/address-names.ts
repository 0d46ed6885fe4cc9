// Names of remote addresses, learnt through one lookup queue for the whole program:
// every list that shows connections hands its rows in, batches run one after another.
import { failureText } from "../../lib/normalise";
import { lookupIpNames, MAX_NAME_LOOKUP_ITEMS, type AddressName, type AddressNameQuery } from "../../dns/dns-sources";
import type { RealtimeEntry } from "../../traffic/realtime-snapshot";

export interface NameEntry {
  names: AddressName[];
  checkedAt: number;
  misses: number;
}

export const NAMES_RENEW_MS = 300_000;
const MISS_BACKOFF_MS = [5_000, 30_000, 120_000, 300_000];
export const UNKNOWN_METHOD_PAUSE_MS = 300_000;
export const MAX_NAME_ENTRIES = 20_000;

/** Whether the address should be asked again at `now`. */
export function isDue(entry: NameEntry | undefined, now: number): boolean {
  if (!entry) return true;
  if (entry.names.length > 0) return now - entry.checkedAt >= NAMES_RENEW_MS;
  const wait = MISS_BACKOFF_MS[Math.min(Math.max(entry.misses, 1), MISS_BACKOFF_MS.length) - 1];
  return now - entry.checkedAt >= wait;
}

const seconds = (ms: number) => Math.floor(ms / 1000);

/** Every due remote address of the rows, in order of first appearance, with the seconds it was first and last seen. */
export function dueAddresses(rows: readonly RealtimeEntry[], cache: ReadonlyMap<string, NameEntry>, now: number): AddressNameQuery[] {
  const due = new Map<string, { first: number; last: number }>();
  const fresh = new Set<string>();
  for (const row of rows) {
    const ip = row.remoteAddress;
    if (row.summaryZone !== undefined || ip === "" || fresh.has(ip)) continue;
    const last = Math.max(row.createdAt, row.lastActivityAt);
    const seen = due.get(ip);
    if (seen) {
      seen.first = Math.min(seen.first, row.createdAt);
      seen.last = Math.max(seen.last, last);
    } else if (isDue(cache.get(ip), now)) due.set(ip, { first: row.createdAt, last });
    else fresh.add(ip);
  }
  return [...due].map(([ip, { first, last }]) => ({ ip, firstSeen: seconds(first), lastSeen: seconds(last) }));
}

/** The next batch: at most 256 distinct due addresses. */
export const buildBatch = (rows: readonly RealtimeEntry[], cache: ReadonlyMap<string, NameEntry>, now: number) =>
  dueAddresses(rows, cache, now).slice(0, MAX_NAME_LOOKUP_ITEMS);

type Lookup = (items: readonly AddressNameQuery[]) => Promise<Map<string, AddressName[]>>;

export function createAddressNames(lookup: Lookup = lookupIpNames, now: () => number = Date.now) {
  // a Map keeps insertion order: re-inserting on every update keeps the least recently updated first
  const cache = new Map<string, NameEntry>();
  const listeners = new Set<() => void>();
  const waiting: (() => readonly RealtimeEntry[])[] = [];
  let running = false;
  let pausedUntil = 0;
  let revision = 0;

  const store = (ip: string, entry: NameEntry) => {
    cache.delete(ip);
    cache.set(ip, entry);
  };
  const evict = () => {
    for (const ip of cache.keys()) {
      if (cache.size <= MAX_NAME_ENTRIES) break;
      cache.delete(ip);
    }
  };
  const notify = () => {
    revision++;
    for (const listener of [...listeners]) listener();
  };

  // The due addresses are taken once a turn: with more addresses than the cache holds, evicted
  // ones would be due again at once, and rescanning every row for each batch costs the most.
  async function runOne(rows: () => readonly RealtimeEntry[]): Promise<void> {
    if (now() < pausedUntil) return;
    const due = dueAddresses(rows(), cache, now());
    for (let start = 0; start < due.length; start += MAX_NAME_LOOKUP_ITEMS) {
      if (now() < pausedUntil) return;
      const batch = due.slice(start, start + MAX_NAME_LOOKUP_ITEMS);
      try {
        const found = await lookup(batch);
        const at = now();
        for (const { ip } of batch) {
          const names = found.get(ip) ?? [];
          const before = cache.get(ip);
          store(ip, { names, checkedAt: at, misses: names.length > 0 ? 0 : (before?.misses ?? 0) + 1 });
        }
        evict();
        notify();
      } catch (failure) {
        const at = now();
        for (const { ip } of batch) store(ip, { names: cache.get(ip)?.names ?? [], checkedAt: at, misses: (cache.get(ip)?.misses ?? 0) + 1 });
        evict();
        if (failureText(failure).includes("Unknown UI service method")) pausedUntil = at + UNKNOWN_METHOD_PAUSE_MS;
        return;
      }
    }
  }

  async function drain() {
    if (running) return;
    running = true;
    try {
      while (waiting.length > 0) await runOne(waiting.shift()!);
    } finally {
      running = false;
    }
  }

  return {
    /** Queues a lookup of the due addresses of `rows` (read when its turn comes). */
    request(rows: () => readonly RealtimeEntry[]) {
      waiting.push(rows);
      void drain();
    },
    names(ip: string): readonly AddressName[] {
      return cache.get(ip)?.names ?? [];
    },
    entry: (ip: string) => cache.get(ip),
    size: () => cache.size,
    revision: () => revision,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

export type AddressNames = ReturnType<typeof createAddressNames>;
export const addressNames = createAddressNames();
