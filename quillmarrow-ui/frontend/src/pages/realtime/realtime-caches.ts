// Kept for the whole run of the frontend, so coming back to the page shows the last snapshot at once.
import type { AppRecord } from "../../apps/app-record";
import type { RealtimeSnapshot } from "../../traffic/realtime-snapshot";

export const SNAPSHOT_CACHE_LIMIT = 8;

export const snapshotKey = (zone: number, identity: number, connections: boolean) => `${zone}:${identity}:${connections ? "connections" : "apps"}`;

export function createSnapshotCache(limit = SNAPSHOT_CACHE_LIMIT) {
  const entries = new Map<string, RealtimeSnapshot>();
  let generation: string | null = null;
  return {
    get: (key: string) => entries.get(key),
    has: (key: string) => entries.has(key),
    keys: () => [...entries.keys()],
    clear: () => entries.clear(),
    /** Stores the snapshot; one of a new session or reset generation first empties the cache. */
    put(key: string, snapshot: RealtimeSnapshot) {
      const seen = `${snapshot.session}:${snapshot.resetGeneration}`;
      if (generation !== null && generation !== seen) entries.clear();
      generation = seen;
      if (!entries.has(key) && entries.size >= limit) entries.delete(entries.keys().next().value!);
      entries.set(key, snapshot);
    },
  };
}

export const snapshotCache = createSnapshotCache();

/** App records by app id, as the metadata request returns them. */
export const appCache = new Map<number, AppRecord>();

/** Stores a changed record and gives its firewall setting to every cached app of the same identity. */
export function updateCachedApp(record: AppRecord): void {
  appCache.set(record.appId, record);
  const identity = record.appIdentityId;
  if (identity === undefined) return;
  for (const [id, app] of appCache) {
    if (id !== record.appId && app.appIdentityId === identity) appCache.set(id, { ...app, firewallPolicy: record.firewallPolicy });
  }
}
