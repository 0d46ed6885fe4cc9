import type { LocalDeviceEntry } from "../../devices/device-records";

export type DeviceFilter = "all" | "online" | "new" | "routers";

const DAY_MS = 86_400_000;

export const isNewDevice = (device: LocalDeviceEntry, now: number) => device.firstSeen > 0 && now - device.firstSeen <= DAY_MS;

export function deviceCounts(devices: LocalDeviceEntry[], now: number) {
  let online = 0;
  let fresh = 0;
  let routers = 0;
  for (const device of devices) {
    if (device.isOnline) online++;
    if (isNewDevice(device, now)) fresh++;
    if (device.isGateway || device.isRouter) routers++;
  }
  return { total: devices.length, online, new: fresh, routers };
}

function passesTile(device: LocalDeviceEntry, filter: DeviceFilter, now: number): boolean {
  if (filter === "online") return device.isOnline;
  if (filter === "new") return isNewDevice(device, now);
  if (filter === "routers") return device.isGateway || device.isRouter;
  return true;
}

export function filterDevices(devices: LocalDeviceEntry[], filter: DeviceFilter, search: string, now: number): LocalDeviceEntry[] {
  const needle = search.trim().toLowerCase();
  return devices.filter((device) => {
    if (!passesTile(device, filter, now)) return false;
    if (!needle) return true;
    return [device.displayName, device.bestModel, device.bestManufacturer, device.bestVendor, device.macVendor, device.ip, device.mac].some((field) =>
      field.toLowerCase().includes(needle),
    );
  });
}

/** Minutes the recent-address list covers: from the retention, 30 minutes while unknown. */
export function recentMinutes(retentionSeconds: number | undefined): number {
  const seconds = retentionSeconds && retentionSeconds > 0 ? retentionSeconds : 1800;
  return Math.max(1, Math.round(seconds / 60));
}
