import { beforeEach, describe, expect, it, vi } from "vitest";

const { listen } = vi.hoisted(() => ({ listen: vi.fn(async (_name: string) => () => undefined) }));
vi.mock("../../src/bridge/native-bridge", () => ({ listen, invoke: vi.fn() }));

const events = await import("../../src/bridge/service-events");

describe("topic parsing", () => {
  it("normalises pending changes", () => {
    expect(events.parsePendingChange({ pendingCount: "3", added: [{ appIdentityId: 2, name: 5 }, 7] })).toEqual({
      pendingCount: 0,
      added: [{ appIdentityId: 2, name: "" }],
    });
  });
  it("reads security signals", () => {
    expect(events.parseSecuritySignal({ id: 7, new: true })).toMatchObject({ id: 7, isNew: true, requiresAttention: true });
    const quiet = events.parseSecuritySignal({ requiresAttention: false, notify: "yes" });
    expect(quiet.requiresAttention).toBe(false);
    expect("notify" in quiet).toBe(false);
  });
  it("keeps only text keys and refuses a state change without revision", () => {
    expect(events.parseStateChange({ domain: "apps", revision: 1, keys: ["a", 1, null] })?.keys).toEqual(["a"]);
    expect(events.parseStateChange({ domain: "apps", keys: [] })).toBeNull();
  });
});

describe("fan-out", () => {
  beforeEach(() => listen.mockClear());
  it("two state subscriptions and one pending subscription register one native listener", () => {
    const received: unknown[] = [];
    const raw: unknown[] = [];
    events.onStateChanged((c) => received.push(c));
    events.onStateChanged((c) => received.push(c));
    events.onPendingChanged((c) => received.push(c));
    events.onServiceEvent((e) => raw.push(e));
    expect(listen.mock.calls.filter(([name]) => name === "service://event")).toHaveLength(1);
    events.dispatchServiceEvent({ method: "state.changed", message: '{"domain":"apps","revision":2,"keys":[]}' });
    events.dispatchServiceEvent({ method: "firewall.pending_changed", message: "not json" });
    events.dispatchServiceEvent({ method: "router.changed", message: "{}" });
    expect(received).toHaveLength(2);
    expect(raw).toHaveLength(3);
  });
});
