import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSecurityOverviewStore, type SecurityOverviewSources } from "../../src/pages/overview/security/security-overview-store";
import type { SecurityOverview } from "../../src/pages/overview/security/security-overview-records";
import type { RouterStatus } from "../../src/router/router-records";
import type { DetectionSettings } from "../../src/security/security-detection";

// A gate the test opens and closes, and sources whose replies the test releases.
function fakeGate() {
  let active = false;
  const listeners = new Set<(active: boolean, generation: number) => void>();
  return {
    isActive: () => active,
    generation: () => 0,
    setServiceConnected: () => undefined,
    mount: () => () => undefined,
    subscribe(listener: (active: boolean, generation: number) => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next: boolean) {
      active = next;
      for (const l of [...listeners]) l(active, 0);
    },
  };
}

interface Held<T> {
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function fakeSources() {
  const calls = { overview: [] as Held<SecurityOverview>[], routers: [] as Held<RouterStatus>[], detection: [] as Held<DetectionSettings>[] };
  const held = <T,>(list: Held<T>[]) => () => new Promise<T>((resolve, reject) => list.push({ resolve, reject }));
  const sources: SecurityOverviewSources = { overview: held(calls.overview), routers: held(calls.routers), detection: held(calls.detection) };
  return { calls, sources };
}

const reading = (checkedAt: number, mark = "") => ({ checkedAt, liveError: mark }) as unknown as SecurityOverview;
const status = {} as RouterStatus;
const settings = (name: string) => ({ preset: name }) as unknown as DetectionSettings;
const flush = () => vi.advanceTimersByTimeAsync(0);

describe("securityOverviewStore", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it("polls every 5 s only while the gate is active and someone subscribes", async () => {
    const gate = fakeGate();
    const { calls, sources } = fakeSources();
    const store = createSecurityOverviewStore(gate, sources);
    gate.set(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.overview).toHaveLength(0);
    const stop = store.subscribe(() => undefined);
    expect(calls.overview).toHaveLength(1);
    expect(calls.detection).toHaveLength(1);
    calls.overview[0].resolve(reading(Date.now()));
    calls.routers[0].resolve(status);
    calls.detection[0].resolve(settings("low"));
    await flush();
    expect(store.getSnapshot()).toMatchObject({ computerFresh: true, routersFresh: true, loading: false, detection: { preset: "low" } });
    await vi.advanceTimersByTimeAsync(5000);
    // the detection settings are read once, then reused
    expect([calls.overview.length, calls.detection.length]).toEqual([2, 1]);
    gate.set(false);
    expect(store.getSnapshot()).toMatchObject({ computerFresh: false, routersFresh: false });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.overview).toHaveLength(2);
    gate.set(true);
    expect(calls.overview).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.overview).toHaveLength(2);
  });

  it("drops a reply of an older epoch and runs the one re-run asked for meanwhile", async () => {
    const gate = fakeGate();
    const { calls, sources } = fakeSources();
    const store = createSecurityOverviewStore(gate, sources);
    gate.set(true);
    store.subscribe(() => undefined);
    gate.set(false);
    gate.set(true);
    // a refresh in flight: the restart only asks for a re-run
    expect(calls.overview).toHaveLength(1);
    calls.overview[0].resolve(reading(Date.now(), "old"));
    calls.routers[0].resolve(status);
    calls.detection[0].resolve(settings("old"));
    await flush();
    expect(store.getSnapshot().computer).toBeNull();
    expect(calls.overview).toHaveLength(2);
    calls.overview[1].resolve(reading(Date.now(), "new"));
    calls.routers[1].resolve(status);
    calls.detection[1].resolve(settings("new"));
    await flush();
    expect(store.getSnapshot().computer?.liveError).toBe("new");
  });

  it("a failed reading keeps the previous one with its error and loses its freshness", async () => {
    const gate = fakeGate();
    const { calls, sources } = fakeSources();
    const store = createSecurityOverviewStore(gate, sources);
    gate.set(true);
    store.subscribe(() => undefined);
    calls.overview[0].resolve(reading(Date.now(), "first"));
    calls.routers[0].resolve(status);
    calls.detection[0].resolve(settings("kept"));
    await flush();
    // the next tick: both readings fail
    await vi.advanceTimersByTimeAsync(5000);
    calls.overview[1].reject(new Error("Invalid service observations."));
    calls.routers[1].reject(new Error("Router monitoring is unavailable."));
    await flush();
    expect(calls.detection).toHaveLength(1);
    expect(store.getSnapshot()).toMatchObject({
      computer: { liveError: "first" }, routers: status, detection: { preset: "kept" }, computerFresh: false, routersFresh: false,
      computerError: "Invalid service observations.", routersError: "Router monitoring is unavailable.",
    });
    await vi.advanceTimersByTimeAsync(5000);
    calls.overview[2].resolve(reading(Date.now()));
    calls.routers[2].resolve(status);
    await flush();
    expect(calls.detection).toHaveLength(1);
  });

  it("a failed settings read keeps the held settings and is retried on the next refresh", async () => {
    const gate = fakeGate();
    const { calls, sources } = fakeSources();
    const store = createSecurityOverviewStore(gate, sources);
    gate.set(true);
    store.subscribe(() => undefined);
    calls.overview[0].resolve(reading(Date.now()));
    calls.routers[0].resolve(status);
    calls.detection[0].resolve(settings("kept"));
    await flush();
    gate.set(false);
    gate.set(true);
    calls.overview[1].resolve(reading(Date.now()));
    calls.routers[1].resolve(status);
    calls.detection[1].reject(new Error("pipe closed"));
    await flush();
    expect(store.getSnapshot().detection).toMatchObject({ preset: "kept" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.detection).toHaveLength(3);
  });

  it("a reading that grows 15 s old turns stale at the tick", async () => {
    const gate = fakeGate();
    const { calls, sources } = fakeSources();
    const store = createSecurityOverviewStore(gate, sources);
    gate.set(true);
    store.subscribe(() => undefined);
    const checkedAt = Date.now() - 11_000;
    calls.overview[0].resolve(reading(checkedAt));
    calls.routers[0].resolve(status);
    calls.detection[0].resolve(settings("x"));
    await flush();
    expect(store.getSnapshot().computerFresh).toBe(true);
    // the tick at 16 s finds the reading old before its own refresh answers
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.getSnapshot()).toMatchObject({ computerFresh: false, routersFresh: true });
  });
});
