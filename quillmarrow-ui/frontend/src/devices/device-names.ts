// Which of a device's names to show: service instance names, UUIDs, addresses and
// bare numbers say nothing to a person, and a name repeating the maker gives way to the model.

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\.local)?$/i;
const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const MAC = /^[0-9a-f]{2}([:-])[0-9a-f]{2}(\1[0-9a-f]{2}){4}$/i;
const ONLY_NUMERIC = /^[\d\s.:_-]+$/;
const OPAQUE_PREFIX = /^(uuid:|urn:|https?:\/\/|_)/i;

export function isDottedIpv4(value: string): boolean {
  const parts = IPV4.exec(value.trim());
  return parts !== null && parts.slice(1).every((part) => Number(part) <= 255);
}

const cleaned = (value: string) => value.trim().replace(/\.+$/, "");

export function isMeaningfulName(value: string): boolean {
  const name = cleaned(value);
  if (!name || OPAQUE_PREFIX.test(name)) return false;
  return !UUID.test(name) && !isDottedIpv4(name) && !MAC.test(name) && !ONLY_NUMERIC.test(name);
}

const reduced = (value: string) => value.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");

export interface NamedDevice {
  displayName: string;
  bestModel: string;
  bestManufacturer: string;
  bestVendor: string;
  macVendor: string;
  ip: string;
  mac: string;
}

function repeatsMaker(name: string, device: NamedDevice): boolean {
  const own = reduced(name);
  if (own.length < 3) return false;
  return [device.bestManufacturer, device.bestVendor, device.macVendor].some((maker) => {
    const other = reduced(maker);
    return other !== "" && other.startsWith(own);
  });
}

export function deviceDisplayName(device: NamedDevice): string {
  const model = isMeaningfulName(device.bestModel) ? device.bestModel.trim() : "";
  const name = device.displayName.trim();
  if (isMeaningfulName(name) && !(model && repeatsMaker(name, device))) return name;
  return [model, device.bestManufacturer, device.bestVendor, device.macVendor, device.ip, device.mac].find((value) => value !== "") ?? "";
}

/** The name is the address or the MAC, drawn in monospace. */
export const nameIsAddress = (name: string, device: NamedDevice) => name !== "" && (name === device.ip || name === device.mac);

/** The maker: best manufacturer, else best vendor, else the MAC's vendor. */
export const deviceMaker = (device: NamedDevice) => device.bestManufacturer || device.bestVendor || device.macVendor;
