import type { RouterEndpoint, RouterKey, RouterStatus, RouterView } from "./router-records";

const listOf = <T>(value: T[] | undefined): T[] => (Array.isArray(value) ? value : []);
const seconds = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The latest of the router's own sighting, its keys' sightings and its endpoints' checks. */
export function routerLastActivity(view: RouterView): number {
  let latest = seconds(view.lastSeen);
  for (const key of view.keys) latest = Math.max(latest, seconds(key.lastSeen));
  for (const endpoint of view.endpoints) latest = Math.max(latest, seconds(endpoint.last?.time));
  return latest;
}

export function mergeRouters(status: RouterStatus): RouterView[] {
  const byMac = new Map<string, RouterView>();
  for (const router of listOf(status.rememberedRouters)) {
    byMac.set(router.mac, {
      mac: router.mac,
      deviceId: router.deviceId,
      name: router.deviceName,
      addresses: [...listOf(router.addresses)],
      lastSeen: router.lastSeen,
      notifyMacChanges: router.notifyMacChanges,
      live: false,
      endpoints: [],
      keys: [],
    });
  }
  for (const router of listOf(status.routers)) {
    const remembered = byMac.get(router.mac);
    byMac.set(router.mac, {
      ...remembered,
      mac: router.mac,
      deviceId: router.deviceId,
      name: router.deviceName,
      addresses: [...listOf(router.addresses)],
      lastSeen: remembered?.lastSeen ?? 0,
      live: true,
      endpoints: [],
      keys: [],
    });
  }
  for (const key of listOf(status.keys)) {
    let view = byMac.get(key.mac);
    if (!view) {
      view = { mac: key.mac, deviceId: 0, name: "", addresses: [], lastSeen: 0, live: false, endpoints: [], keys: [] };
      byMac.set(key.mac, view);
    }
    view.keys.push(key);
    if (key.address && !view.addresses.includes(key.address)) view.addresses.push(key.address);
  }
  for (const endpoint of listOf(status.endpoints)) byMac.get(endpoint.mac)?.endpoints.push(endpoint);
  const activity = new Map([...byMac.values()].map((view) => [view, routerLastActivity(view)]));
  return [...byMac.values()].sort(
    (a, b) => Number(b.live) - Number(a.live) || activity.get(b)! - activity.get(a)! || (a.mac < b.mac ? -1 : a.mac > b.mac ? 1 : 0),
  );
}

export const keysForEndpoint = (keys: RouterKey[], endpoint: RouterEndpoint): RouterKey[] =>
  keys.filter((key) => key.mac === endpoint.mac && key.protocol === endpoint.protocol && key.port === endpoint.port);

export const liveRoutersAmong = (views: RouterView[], macs: readonly string[]): RouterView[] =>
  views.filter((view) => view.live && macs.includes(view.mac));
