import { describe, expect, it } from "vitest";
import { parseDeviceList } from "../../src/devices/device-records";
import { deviceDisplayName, isDottedIpv4 } from "../../src/devices/device-names";
import { deviceTypeInfo } from "../../src/devices/device-types";
import { keepUnchanged, stillScanPending } from "../../src/stores/devices-store";

const device = (fields: Partial<Parameters<typeof deviceDisplayName>[0]> = {}) => ({
  displayName: "", bestModel: "", bestManufacturer: "", bestVendor: "", macVendor: "", ip: "192.168.1.20", mac: "aa:bb:cc:dd:ee:ff", ...fields,
});

describe("device display names", () => {
  it.each([
    ["_airplay._tcp.local", { bestModel: "Apple TV" }, "Apple TV"],
    ["uuid:1234-abcd", { bestManufacturer: "Sonos" }, "Sonos"],
    ["URN:schemas-upnp-org:device", { bestVendor: "Netgear" }, "Netgear"],
    ["http://192.168.1.1/", { macVendor: "TP-Link" }, "TP-Link"],
    ["https://router.lan", {}, "192.168.1.20"],
    ["123e4567-e89b-12d3-a456-426614174000", {}, "192.168.1.20"],
    ["123e4567-e89b-12d3-a456-426614174000.local", { bestModel: "Hue Bridge" }, "Hue Bridge"],
    ["192.168.1.20", {}, "192.168.1.20"],
    ["AA-BB-CC-DD-EE-FF", { ip: "" }, "aa:bb:cc:dd:ee:ff"],
    ["12 34.56", { bestModel: "X1" }, "X1"],
    ["Living room TV.", {}, "Living room TV."],
    // a name repeating the maker gives way to the model
    ["Samsung", { bestManufacturer: "SAMSUNG Electronics", bestModel: "Galaxy S24" }, "Galaxy S24"],
    ["samsung electronics", { macVendor: "Samsung Electronics Co.,Ltd", bestModel: "Galaxy S24" }, "Galaxy S24"],
    // without a model the name stays
    ["Samsung", { bestManufacturer: "Samsung" }, "Samsung"],
    // under three letters and digits never counts as repeating the maker
    ["HP", { bestManufacturer: "HP Inc.", bestModel: "LaserJet" }, "HP"],
    // a model that is itself not meaningful does not count
    ["Samsung", { bestManufacturer: "Samsung", bestModel: "_model" }, "Samsung"],
    ["", { ip: "", mac: "" }, ""],
  ])("%j with %j shows %j", (displayName, fields, expected) => {
    expect(deviceDisplayName(device({ displayName, ...fields }))).toBe(expected);
  });
  it("knows dotted IPv4 addresses", () => {
    expect([isDottedIpv4("10.0.0.1"), isDottedIpv4("256.1.1.1"), isDottedIpv4("fe80::1"), isDottedIpv4("")]).toEqual([true, false, false, false]);
  });
});

describe("device types", () => {
  it.each([
    [{ isGateway: true, isRouter: true, bestType: "phone" }, "gateway"],
    [{ isGateway: false, isRouter: true, bestType: "phone" }, "router"],
    [{ isGateway: false, isRouter: false, bestType: "nas" }, "nas"],
    [{ isGateway: false, isRouter: false, bestType: "toString" }, "device"],
    [{ isGateway: false, isRouter: false, bestType: "" }, "device"],
  ])("%j is %s", (fields, key) => expect(deviceTypeInfo(fields).key).toBe(key));
});

describe("device list replies", () => {
  it("keeps object rows only, times in milliseconds, flags only for true", () => {
    const list = parseDeviceList({
      devices: [null, 3, { id: 4, firstSeen: 10, isOnline: "true", isGateway: true, ip: 7, serviceCount: Number.NaN }],
      totalCount: 1,
      composePending: 1,
      lastScan: { status: "completed", completedTime: 20 },
    });
    expect(list.devices).toHaveLength(1);
    expect(list.devices[0]).toMatchObject({ id: 4, firstSeen: 10_000, isOnline: false, isGateway: true, ip: "", serviceCount: 0 });
    expect(list.composePending).toBe(false);
    expect(list.lastScan).toMatchObject({ status: "completed", completedTime: 20_000 });
    expect(parseDeviceList({}).lastScan).toBeNull();
  });
});

describe("a requested scan", () => {
  const requestedAt = 1_000_000 - 5000;
  const scan = (status: string, completedTime: number) => ({ status, completedTime }) as never;
  it.each([
    ["no scan yet", null, 1_000_000, true],
    ["a scan still running", scan("running", 0), 1_000_000, true],
    ["a scan completed before the request", scan("completed", requestedAt - 1), 1_000_000, true],
    ["a scan completed within the 5 s lead", scan("completed", requestedAt + 1000), 1_000_000, false],
    ["a failed scan after the request", scan("failed", requestedAt + 9000), 1_010_000, false],
    ["five minutes", null, requestedAt + 300_000, true],
    ["over five minutes", null, requestedAt + 300_001, false],
  ])("%s", (_name, lastScan, now, pending) => {
    expect(stillScanPending({ scanPending: true, scanRequestedAt: requestedAt, lastScan }, now)).toBe(pending);
  });
  it("is never pending again once over", () => {
    expect(stillScanPending({ scanPending: false, scanRequestedAt: requestedAt, lastScan: null }, requestedAt)).toBe(false);
  });
});

describe("a refreshed device list", () => {
  const [a, b] = parseDeviceList({ devices: [{ id: 1, ip: "10.0.0.1" }, { id: 2, ip: "10.0.0.2" }] }).devices;
  it("keeps unchanged devices as the objects shown before, and the list itself when nothing changed", () => {
    const same = parseDeviceList({ devices: [{ id: 1, ip: "10.0.0.1" }, { id: 2, ip: "10.0.0.2" }] }).devices;
    expect(keepUnchanged([a, b], same)).toEqual([a, b]);
    const previous = [a, b];
    expect(keepUnchanged(previous, same)).toBe(previous);
    const changed = keepUnchanged(previous, parseDeviceList({ devices: [{ id: 2, ip: "10.0.0.2" }, { id: 1, ip: "10.0.0.9" }] }).devices);
    expect(changed[0]).toBe(b);
    expect(changed[1]).not.toBe(a);
    expect(changed[1].ip).toBe("10.0.0.9");
  });
});
