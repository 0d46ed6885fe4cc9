// The statistics periods are local calendar arithmetic: Berlin has both daylight-saving changes.
process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";
import {
  drillDownSelection,
  entityFilterToRequest,
  isValidEntityFilter,
  isValidIdentityReportState,
  normalizeTrafficStats,
  periodValueToSelection,
  sanitizeStatsView,
  selectionToPeriodRange,
  type StatsSelection,
} from "../../src/stats/statsModel";
import { chartPoints, fillBuckets } from "../../src/stats/chart-points";

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const at = (date: Date) => Math.floor(date.getTime() / 1000);
const NOW = local(2026, 3, 2, 10, 7);

describe("period ranges", () => {
  it.each<[string, StatsSelection, Date, Date, number, string]>([
    ["lastHour", { kind: "shortcut", period: "lastHour" }, local(2026, 3, 2, 9, 10), local(2026, 3, 2, 10, 10), 300, "fixed"],
    ["last24Hours", { kind: "shortcut", period: "last24Hours" }, local(2026, 3, 1, 11), local(2026, 3, 2, 11), 3600, "fixed"],
    ["last30Days", { kind: "shortcut", period: "last30Days" }, local(2026, 2, 1), local(2026, 3, 3), 86400, "fixed"],
    ["last12Months", { kind: "shortcut", period: "last12Months" }, local(2025, 4, 1), local(2026, 4, 1), 86400, "month"],
    ["all", { kind: "calendar", level: "all" }, local(2021, 1, 1), local(2027, 1, 1), 86400, "year"],
    ["year", { kind: "calendar", level: "year", year: 2025 }, local(2025, 1, 1), local(2026, 1, 1), 86400, "month"],
    ["month", { kind: "calendar", level: "month", year: 2026, month: 2 }, local(2026, 2, 1), local(2026, 3, 1), 86400, "fixed"],
    ["day", { kind: "calendar", level: "day", year: 2026, month: 3, day: 29 }, local(2026, 3, 29), local(2026, 3, 30), 3600, "fixed"],
    ["hour", { kind: "calendar", level: "hour", year: 2026, month: 3, day: 2, hour: 8 }, local(2026, 3, 2, 8), local(2026, 3, 2, 9), 300, "fixed"],
  ])("%s at 10:07", (period, selection, start, end, bucketSeconds, bucketMode) => {
    expect(selectionToPeriodRange(selection, NOW)).toEqual({ period, start: at(start), endExclusive: at(end), bucketSeconds, bucketMode });
  });

  it("lastHour at 10:07 holds 12 buckets of 300 s", () => {
    const range = selectionToPeriodRange({ kind: "shortcut", period: "lastHour" }, NOW);
    expect(fillBuckets([], range)).toHaveLength(12);
  });

  it.each([
    ["2026-03-29 (clocks forward)", local(2026, 3, 29, 15), 23],
    ["2026-10-25 (clocks back)", local(2026, 10, 25, 15), 25],
    ["an ordinary day", local(2026, 6, 10, 15), 24],
  ])("today on %s has %d hour buckets", (_name, now, hours) => {
    const range = selectionToPeriodRange(periodValueToSelection("today", now), now);
    expect(fillBuckets([], range)).toHaveLength(hours);
  });

  it.each([
    ["today", { kind: "calendar", level: "day", year: 2026, month: 3, day: 2 }],
    ["yesterday", { kind: "calendar", level: "day", year: 2026, month: 3, day: 1 }],
    ["thisMonth", { kind: "calendar", level: "month", year: 2026, month: 3 }],
    ["previousMonth", { kind: "calendar", level: "month", year: 2026, month: 2 }],
    ["all", { kind: "calendar", level: "all" }],
    ["last30Days", { kind: "shortcut", period: "last30Days" }],
  ])("the period value %s selects %o", (value, selection) => {
    expect(periodValueToSelection(value, NOW)).toEqual(selection);
  });

  it("previousMonth on 31 March is February from its 1st, not 3 March", () => {
    const selection = periodValueToSelection("previousMonth", local(2026, 3, 31, 12));
    expect(selection).toEqual({ kind: "calendar", level: "month", year: 2026, month: 2 });
    expect(selectionToPeriodRange(selection).start).toBe(at(local(2026, 2, 1)));
  });

  it("yesterday across new year is 31 December", () => {
    expect(periodValueToSelection("yesterday", local(2026, 1, 1, 1))).toEqual({ kind: "calendar", level: "day", year: 2025, month: 12, day: 31 });
  });
});

describe("drill-down", () => {
  const bucket = at(local(2025, 7, 14, 16, 35));
  it.each<[string, StatsSelection, StatsSelection | null]>([
    ["all", { kind: "calendar", level: "all" }, { kind: "calendar", level: "year", year: 2025 }],
    ["year", { kind: "calendar", level: "year", year: 2025 }, { kind: "calendar", level: "month", year: 2025, month: 7 }],
    ["month", { kind: "calendar", level: "month", year: 2025, month: 7 }, { kind: "calendar", level: "day", year: 2025, month: 7, day: 14 }],
    ["day", { kind: "calendar", level: "day", year: 2025, month: 7, day: 14 }, { kind: "calendar", level: "hour", year: 2025, month: 7, day: 14, hour: 16 }],
    ["hour", { kind: "calendar", level: "hour", year: 2025, month: 7, day: 14, hour: 16 }, null],
    ["last12Months", { kind: "shortcut", period: "last12Months" }, { kind: "calendar", level: "month", year: 2025, month: 7 }],
    ["last30Days", { kind: "shortcut", period: "last30Days" }, { kind: "calendar", level: "day", year: 2025, month: 7, day: 14 }],
    ["last24Hours", { kind: "shortcut", period: "last24Hours" }, { kind: "calendar", level: "hour", year: 2025, month: 7, day: 14, hour: 16 }],
    ["lastHour", { kind: "shortcut", period: "lastHour" }, { kind: "calendar", level: "hour", year: 2025, month: 7, day: 14, hour: 16 }],
  ])("from %s", (_name, selection, expected) => {
    expect(drillDownSelection(selection, bucket)).toEqual(expected);
  });
});

describe("entity filters", () => {
  it.each([
    [{ kind: "remotePort", label: "Remote port: 443", remotePort: 443, protocol: 6 }, { remotePort: 443, protocol: 6 }],
    [{ kind: "remotePort", label: "Remote port: 443", remotePort: 443 }, { remotePort: 443 }],
    [{ kind: "localPort", label: "Local port: 53", localPort: 53, protocol: 17 }, { localPort: 53, protocol: 17 }],
    [{ kind: "app", label: "Apps: A", appId: 7 }, { appId: 7 }],
    [{ kind: "user", label: "User: ", userSid: "" }, { userSid: "" }],
    [{ kind: "remoteAddress", label: "Remote IP: x", remoteAddress: "192.0.2.1" }, { remoteAddress: "192.0.2.1" }],
    [{ kind: "protocol", label: "Protocol: TCP", protocol: 6 }, { protocol: 6 }],
  ] as const)("%o is sent as %o", (filter, request) => {
    expect(entityFilterToRequest(filter)).toEqual(request);
  });

  it.each([
    [{ kind: "app", label: "x", appId: 1 }, true],
    [{ kind: "app", label: "x", appId: "1" }, false],
    [{ kind: "app", label: "x", appId: Number.NaN }, false],
    [{ kind: "app", appId: 1 }, false],
    [{ kind: "remotePort", label: "x", remotePort: 1, protocol: "6" }, false],
    [{ kind: "remotePort", label: "x", remotePort: 1 }, true],
    [{ kind: "localPort", label: "x", localPort: Infinity }, false],
    [{ kind: "user", label: "x", userSid: 5 }, false],
    [{ kind: "process", label: "x", pid: 4 }, false],
    [null, false],
    [[], false],
    ["app", false],
  ])("hand-edited filter %o is valid: %s", (value, valid) => {
    expect(isValidEntityFilter(value)).toBe(valid);
  });

  const report = {
    filter: { kind: "app", label: "Apps: A", appId: 1 },
    periodRange: { period: "lastHour", start: 1, endExclusive: 2, bucketSeconds: 300, bucketMode: "fixed" },
    sortBy: "totalBytes",
    sortDirection: "desc",
    zone: "internet",
  };
  it.each([
    ["as opened", {}, true],
    ["an unknown sort key", { sortBy: "bytes" }, false],
    ["a sort direction in capitals", { sortDirection: "DESC" }, false],
    ["an unknown zone", { zone: "intranet" }, false],
    ["a text start", { periodRange: { ...report.periodRange, start: "1" } }, false],
    ["an unknown bucket mode", { periodRange: { ...report.periodRange, bucketMode: "week" } }, false],
    ["a broken filter", { filter: { kind: "app", label: 3, appId: 1 } }, false],
    ["no range", { periodRange: undefined }, false],
  ])("a report state with %s is valid: %s", (_name, change, valid) => {
    expect(isValidIdentityReportState({ ...report, ...change })).toBe(valid);
  });

  it("a history view is taken field by field", () => {
    expect(sanitizeStatsView({ breakdown: "ports", zone: "all", selection: { kind: "calendar", level: "month", year: 2025, month: "7" }, entityFilter: { kind: "app" } })).toEqual({
      breakdown: "apps",
      zone: "all",
      selection: { kind: "shortcut", period: "lastHour" },
      entityFilter: null,
    });
  });
});

describe("traffic statistics replies", () => {
  it("an absent connectionHistoryEnabled reads as enabled, only false disables", () => {
    expect(normalizeTrafficStats({}).connectionHistoryEnabled).toBe(true);
    expect(normalizeTrafficStats({ connectionHistoryEnabled: "false" }).connectionHistoryEnabled).toBe(true);
    expect(normalizeTrafficStats({ connectionHistoryEnabled: false }).connectionHistoryEnabled).toBe(false);
  });

  it("missing fields and texts for numbers take their defaults", () => {
    const reply = normalizeTrafficStats({
      stats: { receivedBytes: "5", buckets: "none", apps: [{ appId: "3", receivedBytes: "7", path: "SYSTEM", displayName: "<img src=x onerror=alert(1)>", iconRevision: "2" }, null], appCount: 1 },
      breakdownCounts: { remoteIps: 4, users: "2" },
    });
    expect(reply.stats.receivedBytes).toBe(0);
    expect(reply.stats.buckets).toEqual([]);
    expect(reply.stats.apps[0]).toMatchObject({ appId: 0, receivedBytes: 0, sentBytes: 0, displayName: "System", path: "SYSTEM" });
    expect(reply.stats.apps[0]).not.toHaveProperty("iconRevision");
    expect(reply.stats.apps[1]).toMatchObject({ appId: 0, displayName: "" });
    expect(reply.stats.appCount).toBe(2);
    expect(reply.breakdownCounts).toEqual({ remoteIps: 4 });
  });
});

describe("chart points", () => {
  it("a year gives 12 month points from fewer buckets, summed per month", () => {
    const range = selectionToPeriodRange({ kind: "calendar", level: "year", year: 2025 });
    const buckets = [
      { start: at(local(2025, 3, 4)), receivedBytes: 10, sentBytes: 1 },
      { start: at(local(2025, 3, 20)), receivedBytes: 5, sentBytes: 2 },
      { start: at(local(2025, 11, 1)), receivedBytes: 7, sentBytes: 0 },
      { start: at(local(2026, 1, 1)), receivedBytes: 99, sentBytes: 99 },
    ];
    const points = chartPoints(buckets, range, "en-US");
    expect(points).toHaveLength(12);
    expect(points.map((p) => p.total)).toEqual([0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 7, 0]);
    expect(points[2]).toMatchObject({ start: at(local(2025, 3, 1)), label: "Mar", range: "March 2025" });
  });

  it("all gives one point per year from the range start", () => {
    const range = selectionToPeriodRange({ kind: "calendar", level: "all" }, NOW);
    expect(chartPoints([], range, "en-US").map((p) => p.label)).toEqual(["2021", "2022", "2023", "2024", "2025", "2026"]);
  });

  it("fixed buckets take only exact starts, others are zeros", () => {
    const range = { period: "hour", start: 0, endExclusive: 900, bucketSeconds: 300, bucketMode: "fixed" as const };
    expect(fillBuckets([{ start: 300, receivedBytes: 1, sentBytes: 2 }, { start: 301, receivedBytes: 9, sentBytes: 9 }], range).map((p) => p.total)).toEqual([0, 3, 0]);
  });

  it("an invalid range or no bucket length uses the buckets as given", () => {
    const buckets = [{ start: 5, receivedBytes: 1, sentBytes: 1 }];
    expect(fillBuckets(buckets, { period: "x", start: 10, endExclusive: 10, bucketSeconds: 300, bucketMode: "fixed" })).toHaveLength(1);
    expect(fillBuckets(buckets, { period: "x", start: 0, endExclusive: 10, bucketSeconds: 0, bucketMode: "fixed" })).toHaveLength(1);
  });
});
