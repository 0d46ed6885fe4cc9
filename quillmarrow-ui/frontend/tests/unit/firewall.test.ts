import { beforeEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => "{}") }));
vi.mock("../../src/bridge/native-bridge", () => ({ invoke, listen: vi.fn(async () => () => undefined) }));

const commands = await import("../../src/firewall/firewall-commands");
const { normaliseFirewallPolicy } = await import("../../src/firewall/app-firewall-policy");
const { grantProgress, revertPolicyText } = await import("../../src/firewall/TemporaryGrant");
const t = (_key: string, options?: Record<string, unknown>) => String(options?.defaultValue ?? _key);

beforeEach(() => invoke.mockClear());

describe("firewall wrappers", () => {
  it.each([
    ["allow", undefined, ""],
    ["allow", "30m", "30m"],
    ["deny", "30m", ""],
  ] as const)("resolve %s with %s sends duration %j", async (action, duration, sent) => {
    await commands.resolveFirewallRequest(3, action, duration);
    expect(invoke).toHaveBeenCalledWith("resolve_firewall_request", { appIdentityId: 3, action, duration: sent });
  });
  it.each(["always", "none"] as const)("a grant of %s sends an empty duration", async (duration) => {
    await commands.setTemporaryFirewallGrant(4, duration);
    expect(invoke).toHaveBeenCalledWith("set_temporary_firewall_grant", { appIdentityId: 4, duration: "" });
  });
  it("normalises approval settings", () => {
    expect(commands.normaliseApprovals({})).toEqual({ enabled: true, signedPolicy: "none", autoAllowWhenClientClosed: false, defaultAllowDuration: "always" });
    expect(commands.normaliseApprovals({ defaultAllowDuration: "2h", signedPolicy: "x" })).toMatchObject({ defaultAllowDuration: "always", signedPolicy: "none" });
  });
  it("normalises pending requests", async () => {
    invoke.mockResolvedValueOnce(JSON.stringify({ requests: [{ appIdentityId: 1, remoteEndpoints: ["a", 2], remoteNames: ["n", 3] }, 5] }));
    const [request, ...rest] = await commands.listPendingFirewallRequests();
    expect(rest).toEqual([]);
    expect(request).toMatchObject({ iconToken: "default:win32", appExists: true, remoteEndpoints: ["a"], remoteNames: ["n", ""], pendingCount: 0 });
  });
  it("rejects with the JSON reader's error for a reply that is not JSON", async () => {
    invoke.mockResolvedValueOnce("not json");
    await expect(commands.getEmergencyStop()).rejects.toThrow(SyntaxError);
  });
});

describe("temporary grants", () => {
  it("drops grant fields whose duration is unknown", () => {
    expect(normaliseFirewallPolicy({ temporary: true, temporaryDuration: "2d" })).toEqual({ incoming: "auto", outgoing: "auto", hasRule: false, userEditable: true });
  });
  it("names the saved rule it reverts to", () => {
    expect(revertPolicyText(t, normaliseFirewallPolicy({ incoming: "allow", outgoing: "deny" }))).toBe("your saved incoming and outgoing rules");
    expect(revertPolicyText(t, normaliseFirewallPolicy({}))).toBe("asking you again");
  });
  it("shows progress, indeterminate until exit", () => {
    expect(grantProgress("1h", 1800)).toBe(50);
    expect(grantProgress("untilExit", 10)).toBeNull();
  });
});
