import { beforeEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => "{}") }));
vi.mock("../../src/bridge/native-bridge", () => ({ invoke, listen: vi.fn(async () => () => undefined) }));

const { normalizeAppRecord, normalizeRemoveDeletedApps } = await import("../../src/apps/app-record");
const commands = await import("../../src/apps/app-commands");
const { versionLabel, fallbackAppRecord, appLoadId, firewallValue } = await import("../../src/pages/stats/app-info-model");
const { normaliseAppDetail } = await import("../../src/pages/connection-request/app-detail");

const answer = (value: unknown) => invoke.mockResolvedValueOnce(typeof value === "string" ? value : JSON.stringify(value));
beforeEach(() => invoke.mockReset());

describe("app records", () => {
  it.each([
    [{ path: "system" }, "System"],
    [{ path: " SYSTEM " }, "System"],
    [{ identityKind: "System" }, "System"],
    [{ appType: "system", displayName: "Kernel" }, "System"],
    [{ displayName: "Browser", path: "C:\\b.exe" }, "Browser"],
    [{ displayName: 5 }, ""],
  ])("%o is named %s", (reply, name) => {
    expect(normalizeAppRecord(reply).displayName).toBe(name);
  });

  it("unknown enumerations, texts for numbers and missing fields take their defaults", () => {
    const record = normalizeAppRecord({ appId: "7", appType: "driver", signatureStatus: "expired", iconRevision: "3", firstSeenTime: 12, executableExists: "yes", name: "x" });
    expect(record).toMatchObject({ appId: 0, appType: "unknown", signatureStatus: "unavailable", firstSeenTime: 12, name: "x" });
    expect(record).not.toHaveProperty("iconRevision");
    expect(record).not.toHaveProperty("executableExists");
    expect(record).not.toHaveProperty("firewallPolicy");
    expect(record).not.toHaveProperty("members");
  });

  it("members are records without members of their own; a policy only when the reply has one", () => {
    const record = normalizeAppRecord({ appId: 1, firewallPolicy: null, members: [{ appId: 2, members: [{ appId: 3 }] }, "x"] });
    expect(record.firewallPolicy).toMatchObject({ incoming: "auto", outgoing: "auto" });
    expect(record.members?.map((m) => m.appId)).toEqual([2, 0]);
    expect(record.members?.[0]).not.toHaveProperty("members");
  });

  it("removal results keep positive ids and name skipped reasons", () => {
    expect(normalizeRemoveDeletedApps({ removedAppIds: [3, 0, -1, "4", 5], removedAppIdentityIds: "x", skipped: [{ appId: 2, appIdentityId: 9 }, { reason: "running" }] })).toEqual({
      removedAppIds: [3, 5],
      removedAppIdentityIds: [],
      skipped: [{ appId: 2, appIdentityId: 9, reason: "unknown" }, { appId: 0, reason: "running" }],
    });
  });
});

describe("app request wrappers", () => {
  it("one list element without its own policy fails the list", async () => {
    answer({ apps: [{ appId: 1, firewallPolicy: { incoming: "allow", outgoing: "allow" } }, { appId: 2 }] });
    await expect(commands.getAppsList()).rejects.toThrow(commands.MISSING_POLICY_TEXT);
    expect(invoke).toHaveBeenCalledWith("get_apps_list", { limit: 5000 });
  });

  it("list records carry their traffic as numbers", async () => {
    answer({ apps: [{ appId: 1, firewallPolicy: {}, receivedBytes: "9", sentBytes: 4 }] });
    expect((await commands.getAppsList(10)).apps[0]).toMatchObject({ appId: 1, receivedBytes: 0, sentBytes: 4 });
    answer({});
    expect((await commands.getAppsList()).apps).toEqual([]);
  });

  it("metadata without an apps array is invalid", async () => {
    answer({ apps: {} });
    await expect(commands.getAppsMetadata([1])).rejects.toThrow("Invalid app metadata response.");
    answer({ apps: [{ appId: 4 }] });
    expect((await commands.fetchRealtimeMetadata([4])).map((a) => a.appId)).toEqual([4]);
    expect(invoke).toHaveBeenLastCalledWith("get_realtime_metadata", { appIds: [4] });
  });

  it("detail, refresh and policy send their arguments", async () => {
    answer({ appId: 3 });
    await commands.getAppDetail(3);
    answer({ appId: 3 });
    await commands.refreshOneApp(3);
    answer({ appId: 3, firewallPolicy: { incoming: "deny", outgoing: "deny" } });
    expect((await commands.setAppFirewallPolicy(3, { incoming: "deny", outgoing: "deny" })).firewallPolicy?.incoming).toBe("deny");
    expect(invoke.mock.calls).toEqual([
      ["get_app_detail", { appId: 3 }],
      ["refresh_one_app", { appId: 3, includeSignature: true }],
      ["set_app_firewall_policy", { appId: 3, incoming: "deny", outgoing: "deny" }],
    ]);
  });

  it.each(["", "SYSTEM"])("opening the folder of %o sends nothing", async (path) => {
    await commands.openExecutableFolder(path);
    expect(invoke).not.toHaveBeenCalled();
  });

  it("the connection-request detail reads the signer and check time the service sends", () => {
    const detail = normaliseAppDetail(JSON.stringify({ appId: 5, signatureSigner: "Vendor", signatureCheckedTime: 100, members: [{ appId: 6, path: "C:\\b.exe" }] }), 6);
    expect(detail).toMatchObject({ appId: 6, path: "C:\\b.exe" });
    expect(normaliseAppDetail(JSON.stringify({ appId: 5, signatureSigner: "Vendor", signatureCheckedTime: 100 }), 5)).toMatchObject({ signer: "Vendor", signatureCheckedTime: 100 });
  });
});

describe("app info dialog records", () => {
  it.each([
    [{ appId: 1, path: "C:\\Program Files\\Tool\\2.4.1\\app.exe" }, "2.4.1"],
    [{ appId: 1, path: "C:\\Apps\\v2.4-beta\\bin\\app.exe" }, "v2.4-beta"],
    [{ appId: 1, path: "C:\\Apps\\Tool 2.4\\app.exe" }, "app.exe"],
    [{ appId: 1, path: "/opt/tool/12/app" }, "app"],
    [{ appId: 1, fileVersion: "9.0", path: "C:\\1.2\\app.exe" }, "9.0"],
    [{ appId: 1, name: "Tool" }, "Tool"],
    [{ appId: 8 }, "#8"],
  ])("%o has the version label %s", (record, label) => {
    expect(versionLabel(normalizeAppRecord(record))).toBe(label);
  });

  it("the fallback loads the canonical app and keeps the given identity", () => {
    expect(appLoadId({ appId: 4, canonicalAppId: 9 })).toBe(9);
    expect(appLoadId({ appId: 4, canonicalAppId: 0 })).toBe(4);
    expect(fallbackAppRecord({ appId: 4, name: "T", receivedBytes: 5 })).toMatchObject({ appId: 4, appIdentityId: 4, appType: "unknown", name: "T" });
    expect(fallbackAppRecord({ appId: 4 })).not.toHaveProperty("receivedBytes");
  });

  it.each([
    [undefined, "auto"],
    [{ incoming: "allow", outgoing: "allow" }, "allow"],
    [{ incoming: "allow", outgoing: "deny" }, "mixed"],
    [{ incoming: "deny", outgoing: "deny", temporary: true, temporaryDuration: "1h", temporaryRemainingSeconds: 5 }, "allow"],
  ])("policy %o shows %s", (policy, value) => {
    expect(firewallValue(normalizeAppRecord(policy ? { appId: 1, firewallPolicy: policy } : { appId: 1 }))).toBe(value);
  });
});
