import { describe, expect, it } from "vitest";
import { heroState } from "../../src/pages/overview/hero-state";
import { MonotonePathPrinter, monotonePath } from "../../src/pages/overview/live-chart-drawing";
import { liveAppsRequest } from "../../src/pages/overview/LiveAppsSheet";
import { appendKeepingLast } from "../../src/pages/overview/live-traffic-store";
import { bucketStartOf } from "../../src/pages/overview/ZoneTrafficCard";
import { visibleRowRange } from "../../src/pages/overview/windowed-rows";

const base = { connected: true, confirmed: true, firewallEnabled: true, trafficStopped: false, level: "ok" as const, reviewCount: 0, pendingCount: 0, securityReady: true };

describe("Overview", () => {
  it("opens the five-minute window that holds a sample", () => {
    expect(bucketStartOf(Date.UTC(2026, 2, 2, 12, 3, 59))).toBe(Date.UTC(2026, 2, 2, 12, 0, 0) / 1000);
    expect(JSON.parse(liveAppsRequest(300, "internet"))).toEqual({
      period: "hour", periodStart: 300, periodEndExclusive: 600, bucketSeconds: 300, bucketMode: "fixed", zone: "internet", appMode: "dual", appLimit: 200,
    });
  });
  it.each([
    [{ pendingCount: 1 }, "warning"],
    [{ connected: false, confirmed: false, securityReady: false }, "checking"],
    [{ firewallEnabled: false }, "warning"],
    [{ level: "high" as const }, "high"],
    [{}, "ok"],
  ])("banner state for %j is %s", (change, state) => expect(heroState({ ...base, ...change }).state).toBe(state));
  it.each([
    ["the top of the list", 0, 520, 1000, { start: 0, end: 14 }],
    ["a scrolled list", 5200, 520, 1000, { start: 96, end: 114 }],
    ["the end of the list", 51480, 520, 1000, { start: 986, end: 1000 }],
    ["a list shorter than its view", 0, 520, 3, { start: 0, end: 3 }],
    ["an empty list", 0, 520, 0, { start: 0, end: 0 }],
  ])("a windowed list at %s mounts the rows in view and four either side", (_, scrollTop, height, count, range) =>
    expect(visibleRowRange(scrollTop, height, 52, count, 4)).toEqual(range));
  it("draws a monotone curve that never overshoots a flat stretch", () => {
    const path = monotonePath([0, 10, 20, 30], [50, 50, 10, 10]);
    expect(path.startsWith("M0,50c")).toBe(true);
    expect(path.match(/c/g)).toHaveLength(3);
    // each segment's three points are offsets from the segment's start
    const ys: number[] = [];
    let start = 50;
    for (const segment of path.matchAll(/c(-?\d+),(-?\d+) (-?\d+),(-?\d+) (-?\d+),(-?\d+)/g)) {
      ys.push(start + Number(segment[2]), start + Number(segment[4]), start + Number(segment[6]));
      start += Number(segment[6]);
    }
    expect(ys.at(-1)).toBe(10);
    expect(Math.max(...ys)).toBeLessThanOrEqual(50);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(10);
  });
  it.each([
    ["one sample dropped and one added", 1, 1, 1],
    ["two samples dropped and three added", 2, 3, 1],
    ["the y scale changed", 1, 1, 2],
    ["the samples replaced", 400, 300, 1],
  ])("a curve printed again after %s equals one printed afresh", (_, dropped, added, scale) => {
    const value = (k: number) => ((k * 7919) % 101) * 10;
    const points = (from: number, count: number, factor: number) => {
      const keys = Array.from({ length: count }, (_, i) => from + i);
      return { keys, xs: keys.map((k) => k * 20), ys: keys.map((k) => 1280 - value(k) * factor) };
    };
    const printer = new MonotonePathPrinter();
    const before = points(0, 300, 1);
    printer.print(before.keys, before.xs, before.ys);
    const after = points(dropped, 300 - dropped + added, scale);
    expect(printer.print(after.keys, after.xs, after.ys)).toBe(monotonePath(after.xs, after.ys));
  });
  it.each([
    ["a short history", 3, 2, 1, 5],
    ["a full history", 300, 1, 2, 301],
    ["more new samples than the chart holds", 10, 305, 16, 315],
    ["no held samples", 0, 4, 1, 4],
  ])("appending to %s keeps the newest 300 samples in order", (_, heldCount, addedCount, first, last) => {
    const samples = (from: number, count: number) => Array.from({ length: count }, (_, i) => ({ t: (from + i) * 1000, inBps: 0, outBps: 0 }));
    const kept = appendKeepingLast(samples(1, heldCount), samples(heldCount + 1, addedCount)).map((s) => s.t / 1000);
    expect(kept).toEqual(Array.from({ length: last - first + 1 }, (_, i) => first + i));
  });
});
