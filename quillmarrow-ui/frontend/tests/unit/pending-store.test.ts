import { describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => JSON.stringify({ requests: [] })) }));
vi.mock("../../src/bridge/native-bridge", () => ({ invoke, listen: vi.fn(async () => () => undefined) }));

const { pendingApprovalsStore } = await import("../../src/stores/pending-approvals-store");

describe("pending requests store", () => {
  it("refuses id 0 and an id already being resolved without a call", async () => {
    expect(await pendingApprovalsStore.resolve(0, "allow")).toBe(false);
    let release: (value: unknown) => void = () => undefined;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    const first = pendingApprovalsStore.resolve(9, "allow");
    expect(await pendingApprovalsStore.resolve(9, "deny")).toBe(false);
    expect(invoke.mock.calls.filter(([c]) => c === "resolve_firewall_request")).toHaveLength(1);
    release("{}");
    expect(await first).toBe(true);
  });
  it("keeps the failure text after the refresh and shows the request again", async () => {
    invoke.mockImplementation(async (command: string) => {
      if (command === "resolve_firewall_request") throw "Quillmarrow service is not connected.";
      return JSON.stringify({ requests: [{ appIdentityId: 4, name: "Kept" }] });
    });
    await pendingApprovalsStore.refresh();
    expect(await pendingApprovalsStore.resolve(4, "deny")).toBe(false);
    const snapshot = pendingApprovalsStore.getSnapshot();
    expect(snapshot.error).toBe("Quillmarrow service is not connected.");
    expect(snapshot.requests.map((r) => r.name)).toEqual(["Kept"]);
    expect(snapshot.resolving.size).toBe(0);
  });
});
