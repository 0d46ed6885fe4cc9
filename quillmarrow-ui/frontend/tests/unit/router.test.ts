import { describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => "{}") }));
vi.mock("../../src/bridge/native-bridge", () => ({ invoke, listen: vi.fn(async () => () => undefined) }));

const { getRouterStatus, acceptRouterKey } = await import("../../src/router/router-commands");
const { mergeRouters, keysForEndpoint, liveRoutersAmong, routerLastActivity } = await import("../../src/router/router-merge");
const { collectionReasonKey, endpointAddress, endpointState, keyCertificate } = await import("../../src/router/endpoint-state");
import type { RouterEndpoint, RouterKey, RouterStatus } from "../../src/router/router-records";

const key = (fields: Partial<RouterKey> = {}): RouterKey => ({
  id: 1, mac: "aa:00:00:00:00:01", protocol: "ssh", port: 22, keyType: "ssh-ed25519", fingerprint: "SHA256:old", lastObserved: "SHA256:old",
  revision: 3, firstSeen: 100, lastSeen: 200, address: "192.168.1.1", certificate: "", ...fields,
});
const endpoint = (fields: Partial<RouterEndpoint> = {}, last: Partial<RouterEndpoint["last"]> = {}): RouterEndpoint => ({
  key: "e1", mac: "aa:00:00:00:00:01", protocol: "ssh", port: 22, family: 4, address: "192.168.1.1", scopeId: "", deviceId: 5, deviceName: "Gateway",
  active: true, ...fields, last: { time: 300, outcome: "verified", fingerprint: "SHA256:old", keyType: "ssh-ed25519", detail: "", ...last },
});
const status = (fields: Partial<RouterStatus>): RouterStatus => ({
  settings: { enabled: true, ports: [] }, routers: [], rememberedRouters: [], keys: [], endpoints: [], history: [], disabledTypes: [],
  eligible: 0, pending: 0, unconfirmed: 0, suspended: false, stabilizing: false, limitation: "", nextOffset: -1, ...fields,
});

describe("merging the router status", () => {
  it("joins remembered, current, keys and endpoints by MAC, live first, then by activity and MAC", () => {
    const views = mergeRouters(status({
      rememberedRouters: [
        { mac: "bb", deviceId: 2, deviceName: "Old", addresses: ["10.0.0.1"], firstSeen: 1, lastSeen: 50, notifyMacChanges: true },
        { mac: "aa", deviceId: 3, deviceName: "Home", addresses: [], firstSeen: 1, lastSeen: 10, notifyMacChanges: false },
        { mac: "cc", deviceId: 4, deviceName: "Same time", addresses: [], firstSeen: 1, lastSeen: 50, notifyMacChanges: false },
      ],
      routers: [{ mac: "aa", deviceId: 7, deviceName: "Home now", addresses: ["192.168.1.1"] }],
      keys: [key({ mac: "aa", address: "192.168.1.1" }), key({ id: 2, mac: "dd", address: "10.9.9.9", lastSeen: 40 })],
      endpoints: [endpoint({ mac: "aa" }), endpoint({ mac: "zz" })],
    }));
    expect(views.map((v) => v.mac)).toEqual(["aa", "bb", "cc", "dd"]);
    expect(views[0]).toMatchObject({ deviceId: 7, name: "Home now", addresses: ["192.168.1.1"], lastSeen: 10, notifyMacChanges: false, live: true });
    expect(views[0].endpoints).toHaveLength(1);
    // a key with an unknown MAC gives a nameless router that is not live
    expect(views[3]).toMatchObject({ name: "", deviceId: 0, live: false, addresses: ["10.9.9.9"], lastSeen: 0 });
    expect(views[3].notifyMacChanges).toBeUndefined();
    // the endpoint of an unknown MAC is nowhere
    expect(views.flatMap((v) => v.endpoints).map((e) => e.mac)).toEqual(["aa"]);
    expect(routerLastActivity(views[0])).toBe(300);
    expect(liveRoutersAmong(views, ["bb", "aa"]).map((v) => v.mac)).toEqual(["aa"]);
  });
  it("matches keys to an endpoint by MAC, protocol and port", () => {
    const keys = [key(), key({ id: 2, port: 2222 }), key({ id: 3, protocol: "tls" }), key({ id: 4, mac: "other" })];
    expect(keysForEndpoint(keys, endpoint()).map((k) => k.id)).toEqual([1]);
  });
});

describe("paging the status", () => {
  const pages = (...replies: object[]) => {
    invoke.mockReset();
    for (const reply of replies) invoke.mockResolvedValueOnce(JSON.stringify(reply));
  };
  it("appends keys and remembered routers of every page, other fields from the first", async () => {
    pages({ keys: [key()], rememberedRouters: [], limitation: "first", nextOffset: 1 }, { keys: [key({ id: 2 })], limitation: "second", nextOffset: 2 },
      { rememberedRouters: [{ mac: "x" }], nextOffset: -1 });
    const reply = await getRouterStatus(9);
    expect(reply.keys.map((k) => k.id)).toEqual([1, 2]);
    expect(reply.rememberedRouters).toHaveLength(1);
    expect(reply.limitation).toBe("first");
    expect(invoke.mock.calls.map(([, args]) => JSON.parse((args as { requestJson: string }).requestJson))).toEqual([
      { keyId: 9 }, { keyId: 9, offset: 1 }, { keyId: 9, offset: 2 },
    ]);
  });
  it.each([[1], [0]])("fails when the next offset %i does not grow past 1", async (next) => {
    pages({ keys: [], nextOffset: 1 }, { keys: [], nextOffset: next });
    await expect(getRouterStatus()).rejects.toThrow("Invalid router monitoring page.");
  });
  it("accepts the key's last observed fingerprint at its revision", async () => {
    pages({});
    await acceptRouterKey(key({ id: 8, revision: 4, lastObserved: "SHA256:new" }));
    expect(invoke.mock.calls[0]).toEqual(["router_request", { operation: "accept", requestJson: JSON.stringify({ keyId: 8, revision: 4, fingerprint: "SHA256:new" }) }]);
  });
});

describe("endpoint states", () => {
  it.each([
    ["confirmed", endpoint(), [key()], true, "verified", false],
    ["awaiting acceptance", endpoint({}, { fingerprint: "SHA256:new" }), [key({ lastObserved: "SHA256:new" })], true, "verified", true],
    ["observed but not confirmed", endpoint({}, { fingerprint: "SHA256:new" }), [key()], true, "confirming", false],
    ["suspended", endpoint({}, { fingerprint: "SHA256:new" }), [key({ lastObserved: "SHA256:new" })], false, "paused", true],
    ["refused", endpoint({}, { outcome: "refused" }), [key()], true, "refused", false],
    ["not checked", endpoint({}, { outcome: "notChecked" }), [], true, "pending", false],
    ["another key type", endpoint({}, { keyType: "ssh-rsa" }), [key()], true, "confirming", false],
    ["another outcome", endpoint({}, { outcome: "timeout" }), [key()], true, "inconclusive", false],
  ])("%s", (_name, e, keys, active, shown, awaiting) => {
    const state = endpointState(e, keys, active);
    expect(state.status).toBe(shown);
    expect(state.awaitingAcceptance).toBe(awaiting);
  });
  it.each([
    ["timeout", "incomplete"], ["incomplete", "incomplete"], ["unsupportedOrIncompleteSsh", "ssh"], ["unsupportedOrIncompleteTls", "tls"],
    ["clientCertificateRequired", "clientCertificate"], ["interfaceUnavailable", "interface"], ["endpointNoLongerOnLink", "interface"],
    ["inputLimit", "malformed"], ["invalidBanner", "malformed"], ["cancelled", "cancelled"], ["constructor", "failed"], ["other", "failed"],
  ])("the reason %s reads router.collection.%s", (detail, reason) => expect(collectionReasonKey(detail)).toBe(`router.collection.${reason}`));
  it("writes IPv6 addresses in brackets with the scope", () => {
    expect(endpointAddress(endpoint({ family: 6, address: "fe80::1", scopeId: "12", port: 443 }))).toBe("[fe80::1%12]:443");
    expect(endpointAddress(endpoint({ family: 6, address: "fe80::1", port: 443 }))).toBe("[fe80::1]:443");
    expect(endpointAddress(endpoint())).toBe("192.168.1.1:22");
  });
  it.each([
    ["{not json", null],
    ["", null],
    ["[1]", null],
    [JSON.stringify({ timeValid: false }), null],
    [JSON.stringify({ certificateFingerprint: "AB:CD", timeValid: false }), { fingerprint: "AB:CD", expired: true }],
    [JSON.stringify({ certificateFingerprint: "AB:CD" }), { fingerprint: "AB:CD", expired: false }],
  ])("the certificate %j", (certificate, expected) => expect(keyCertificate(key({ certificate }))).toEqual(expected));
});

const { routerPortsFrom, parsePortField } = await import("../../src/settings/router-ports");

describe("router service ports", () => {
  const seventeen = Array.from({ length: 17 }, (_, i) => 1000 + i).join(",");
  it.each([
    ["22, 2222", "443", [{ protocol: "ssh", port: 22 }, { protocol: "ssh", port: 2222 }, { protocol: "tls", port: 443 }]],
    ["", "  ", []],
    ["22", "22", [{ protocol: "ssh", port: 22 }, { protocol: "tls", port: 22 }]],
    ["22, 22", "", null],
    [seventeen, "", null],
    ["0", "", null],
    ["22,", "", null],
    ["2.5", "", null],
    ["65536", "", null],
    ["ssh", "", null],
  ])("ssh %j and tls %j", (ssh, tls, expected) => expect(routerPortsFrom(ssh, tls)).toEqual(expected));
  it("reads an empty piece as 0", () => expect(parsePortField("22, ,443")).toEqual([22, 0, 443]));
});
