// The Realtime page's row texts, filters and order, the address-name queue and the caches.
import { describe, expect, it, vi } from "vitest";
import type { AppRecord } from "../../src/apps/app-record";
import type { AddressName } from "../../src/dns/dns-sources";
import { buildBatch, createAddressNames, isDue, MAX_NAME_ENTRIES, type NameEntry } from "../../src/pages/realtime/address-names";
import { appCache, createSnapshotCache, snapshotKey, updateCachedApp } from "../../src/pages/realtime/realtime-caches";
import {
  activeFilterCount, appLabel, connectionFullText, connectionListLabel, connectionTooltip, filterRows, keepOrder, latestConnections,
  nextSort, noNames, rowKeyOf, sortRows, type RowContext,
} from "../../src/pages/realtime/realtime-rows";
import { readAppView, readDrawer } from "../../src/pages/realtime/realtime-view";
import { afterBucketSecond, mergeSamples } from "../../src/pages/realtime/recent-traffic";
import { detailIds } from "../../src/pages/realtime/use-realtime-snapshot";
import type { OverviewTraffic } from "../../src/traffic/overview-frame";
import { normalisePreferences } from "../../src/traffic/realtime-preferences-store";
import type { RealtimeEntry, RealtimeSnapshot } from "../../src/traffic/realtime-snapshot";

const row = (extra: Partial<RealtimeEntry> = {}): RealtimeEntry => ({
  id: "1", appIdentityId: 1, appId: 11, connectionCount: 1, processId: 400, kind: 0, direction: 1, protocol: 6,
  localAddress: "192.168.1.20", remoteAddress: "203.0.113.5", localPort: 50000, remotePort: 443, flags: 0,
  total: [0n, 0n], rate: [0n, 0n], active: [false, false], createdAt: 0, lastActivityAt: 0, ...extra,
});
const name = (text: string, source = "dnsCache"): AddressName => ({ name: text, source, recordType: "A" });
const app = (appId: number, extra: Partial<AppRecord> = {}): AppRecord =>
  ({ appId, appType: "win32", displayName: `App ${appId}`, signatureStatus: "valid", ...extra }) as AppRecord;

describe("connection texts", () => {
  it.each([
    ["outgoing TCP with a name", row(), [name("example.test")], "TCP  :50000 → example.test:443", "TCP  192.168.1.20:50000 → 203.0.113.5:443"],
    ["incoming TCP without a name", row({ direction: 0, localPort: 3389, remotePort: 61000 }), [], "TCP  :3389 ← 203.0.113.5:61000", "TCP  203.0.113.5:61000 → 192.168.1.20:3389"],
    ["IPv6 in brackets", row({ remoteAddress: "fe80::1", localAddress: "fe80::2" }), [], "TCP  :50000 → [fe80::1]:443", "TCP  [fe80::2]:50000 → [fe80::1]:443"],
    ["ICMP type in the local-port field", row({ protocol: 1, localPort: 8, remotePort: 0 }), [], "ICMP Echo Request (8)  → 203.0.113.5", "ICMP Echo Request (8)  192.168.1.20 → 203.0.113.5"],
    ["a protocol without ports", row({ protocol: 47 }), [], "GRE  → 203.0.113.5", "GRE  192.168.1.20 → 203.0.113.5"],
  ])("%s", (_, entry, names, label, full) => {
    expect(connectionListLabel(entry, names)).toBe(label);
    expect(connectionFullText(entry)).toBe(full);
  });

  it("the tooltip lists every name, reverse names with their suffix", () => {
    const entry = row({ remoteAddress: "fe80::1" });
    expect(connectionTooltip(entry, [name("a.test"), name("host.example", "reverseDns")], "reverse DNS")).toBe(
      "TCP  192.168.1.20:50000 → [fe80::1]:443\na.test\nhost.example (reverse DNS)",
    );
  });

  it.each([
    [app(3, { displayName: "Mail", path: "C:\\mail.exe" }), "Mail"],
    [app(3, { displayName: "", path: "C:\\mail.exe" }), "C:\\mail.exe"],
    [undefined, "3"],
  ])("the app label falls back to the path, then the id", (record, label) => {
    expect(appLabel(record, 3)).toBe(label);
  });
});

const context = (extra: Partial<RowContext> = {}): RowContext => ({ connections: false, apps: new Map(), names: noNames, locale: "en", search: "", ...extra });
const prefs = (extra: Record<string, unknown> = {}) => ({ ...normalisePreferences({}), ...extra });
const policy = (incoming: string, outgoing: string, temporary = false) =>
  ({ incoming, outgoing, hasRule: true, userEditable: true, ...(temporary ? { temporary: true, temporaryDuration: "1h", temporaryRemainingSeconds: 60 } : {}) }) as AppRecord["firewallPolicy"];

describe("filters", () => {
  const apps = new Map<number, AppRecord>([
    [1, app(1, { displayName: "Allowed", firewallPolicy: policy("allow", "allow") })],
    [2, app(2, { displayName: "Temporary", firewallPolicy: policy("deny", "deny", true) })],
    [3, app(3, { displayName: "Unset", firewallPolicy: policy("auto", "auto") })],
    [4, app(4, { displayName: "Split", firewallPolicy: policy("ask", "deny"), path: "C:\\Tools\\split.exe" })],
    [5, app(5, { displayName: "No policy" })],
  ]);
  const rows = [1, 2, 3, 4, 5].map((n) => row({ id: String(n), appIdentityId: n, appId: n, processId: 700 + n }));
  const ids = (list: RealtimeEntry[]) => list.map((r) => r.id);

  it.each([
    ["all", ["1", "2", "3", "4", "5"]],
    ["allow", ["1", "2"]],
    ["deny", ["4"]],
    ["ask", ["4"]],
    ["auto", ["3"]],
  ])("firewall setting %s: temporary access matches only allow, auto is None, no policy matches nothing", (value, expected) => {
    expect(ids(filterRows(rows, prefs({ policy: value }), context({ apps })))).toEqual(expected);
  });

  it("the apps view leaves out summary rows; recent activity, online apps and closed connections", () => {
    const list = [
      row({ id: "top:0", appIdentityId: 0, appId: 0, summaryZone: 2 }),
      row({ id: "a", active: [true, false] }),
      row({ id: "b", connectionCount: 0 }),
    ];
    expect(ids(filterRows(list, prefs(), context()))).toEqual(["a", "b"]);
    expect(ids(filterRows(list, prefs({ activeOnly: true }), context()))).toEqual(["a"]);
    expect(ids(filterRows(list, prefs({ onlineAppsOnly: true }), context()))).toEqual(["a"]);
    // hiding closed connections is a connections-view filter
    expect(ids(filterRows(list, prefs({ hideClosedConnections: true }), context()))).toEqual(["a", "b"]);
    expect(ids(filterRows(list.slice(1), prefs({ hideClosedConnections: true }), context({ connections: true })))).toEqual(["a"]);
    expect(ids(filterRows(list.slice(1), prefs({ onlineAppsOnly: true }), context({ connections: true })))).toEqual(["a", "b"]);
  });

  it("search matches the label, path and process id in the apps view; names and endpoints in the connections view", () => {
    expect(ids(filterRows(rows, prefs(), context({ apps, search: "  SPLIT.exe " })))).toEqual(["4"]);
    expect(ids(filterRows(rows, prefs(), context({ apps, search: "703" })))).toEqual(["3"]);
    const names = (ip: string) => (ip === "198.51.100.1" ? [name("Mail.Example")] : []);
    const conns = [row({ id: "x", remoteAddress: "198.51.100.1" }), row({ id: "y", direction: 0 }), row({ id: "z", direction: 0, remoteAddress: "10.0.0.9" })];
    expect(ids(filterRows(conns, prefs(), context({ connections: true, names, search: "mail.example" })))).toEqual(["x"]);
    expect(ids(filterRows(conns, prefs(), context({ connections: true, search: "10.0.0.9" })))).toEqual(["z"]);
    expect(ids(filterRows(conns, prefs(), context({ connections: true, direction: 0 })))).toEqual(["y", "z"]);
  });

  it("counts each switch and a policy other than all", () => {
    expect(activeFilterCount(prefs())).toBe(0);
    expect(activeFilterCount(prefs({ activeOnly: true, hideClosedConnections: true, policy: "deny" }))).toBe(3);
  });
});

describe("order", () => {
  const big = 2n ** 62n;
  const rows = [
    row({ id: "10", appId: 1, total: [0n, big] }),
    row({ id: "9", appId: 2, total: [0n, big + 1n] }),
    row({ id: "2", appId: 3, total: [0n, big + 1n] }),
  ];
  const apps = new Map([1, 2, 3].map((n) => [n, app(n, { displayName: ["", "item 10", "Item 9", "item 2"][n] })]));

  it("Out in totals orders by the 64-bit total, largest first, ties by id compared as numbers", () => {
    expect(sortRows(rows, { sort: "out", descending: true, mode: "total" }, context({ apps })).map((r) => r.id)).toEqual(["2", "9", "10"]);
  });

  it("names compare numerically and without case", () => {
    expect(sortRows(rows, { sort: "name", descending: false, mode: "rate" }, context({ apps })).map((r) => r.id)).toEqual(["2", "9", "10"]);
  });

  it("a new header starts descending, the name ascending; the same header flips", () => {
    expect(nextSort({ sort: "name", descending: false }, "out")).toEqual({ sort: "out", descending: true });
    expect(nextSort({ sort: "out", descending: true }, "out")).toEqual({ sort: "out", descending: false });
    expect(nextSort({ sort: "in", descending: true }, "name")).toEqual({ sort: "name", descending: false });
  });

  it("a frozen order keeps the rows where they were and puts new ones last", () => {
    const key = rowKeyOf(true);
    const next = [row({ id: "a", createdAt: 1 }), row({ id: "b", createdAt: 2 }), row({ id: "c", createdAt: 3 })];
    expect(keepOrder(["c@3", "gone@1", "a@1"], next, key).map((r) => r.id)).toEqual(["c", "a", "b"]);
  });

  it("latest connections: busiest first, then most recent, then id; 50 of 51 with more", () => {
    const list = Array.from({ length: 51 }, (_, i) => row({ id: String(100 + i), rate: [BigInt(i % 3), 0n], lastActivityAt: i }));
    const { shown, more } = latestConnections(list);
    expect(shown).toHaveLength(50);
    expect(more).toBe(true);
    expect(shown.slice(0, 3).map((r) => r.id)).toEqual(["150", "147", "144"]);
    expect(latestConnections(list.slice(0, 50)).more).toBe(false);
  });
});

describe("address names", () => {
  const entry = (names: number, misses: number, checkedAt = 0): NameEntry => ({ names: Array.from({ length: names }, (_, i) => name(`n${i}`)), checkedAt, misses });

  it.each([
    [undefined, 0, true],
    [entry(1, 0), 299_999, false],
    [entry(1, 0), 300_000, true],
    [entry(0, 1), 4_999, false],
    [entry(0, 1), 5_000, true],
    [entry(0, 2), 29_999, false],
    [entry(0, 2), 30_000, true],
    [entry(0, 3), 119_999, false],
    [entry(0, 3), 120_000, true],
    [entry(0, 4), 299_999, false],
    [entry(0, 9), 300_000, true],
  ])("due: %o at %d ms is %s", (cached, now, due) => {
    expect(isDue(cached, now)).toBe(due);
  });

  it("a batch holds at most 256 distinct due remote addresses with first and last seen in seconds", () => {
    const rows = [
      row({ id: "top:1", summaryZone: 0, remoteAddress: "" }),
      row({ remoteAddress: "203.0.113.1", createdAt: 5_500, lastActivityAt: 9_999 }),
      row({ remoteAddress: "203.0.113.1", createdAt: 2_100, lastActivityAt: 0 }),
      row({ remoteAddress: "203.0.113.1", createdAt: 12_300, lastActivityAt: 0 }),
      row({ remoteAddress: "203.0.113.2", createdAt: 1_000, lastActivityAt: 1_000 }),
      ...Array.from({ length: 300 }, (_, i) => row({ remoteAddress: `10.0.${i >> 8}.${i & 255}` })),
    ];
    const cache = new Map([["203.0.113.2", entry(1, 0, 0)]]);
    const batch = buildBatch(rows, cache, 1_000);
    expect(batch).toHaveLength(256);
    expect(new Set(batch.map((b) => b.ip)).size).toBe(256);
    expect(batch[0]).toEqual({ ip: "203.0.113.1", firstSeen: 2, lastSeen: 12 });
    expect(batch.some((b) => b.ip === "203.0.113.2")).toBe(false);
  });

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("names reset the misses; a miss backs off; batches of two lists run one after another", async () => {
    let now = 0;
    let inFlight = 0;
    let most = 0;
    const lookup = vi.fn(async (items: readonly { ip: string }[]) => {
      most = Math.max(most, ++inFlight);
      await settle();
      inFlight--;
      return new Map(items.map(({ ip }) => [ip, ip === "1.1.1.1" ? [name("one.test")] : []]));
    });
    const names = createAddressNames(lookup, () => now);
    const seen: string[] = [];
    names.subscribe(() => seen.push(names.names("1.1.1.1")[0]?.name ?? ""));
    names.request(() => [row({ remoteAddress: "1.1.1.1" })]);
    names.request(() => [row({ remoteAddress: "2.2.2.2" })]);
    await vi.waitFor(() => expect(lookup).toHaveBeenCalledTimes(2));
    await settle();
    expect(most).toBe(1);
    expect(seen).toEqual(["one.test", "one.test"]);
    expect(names.entry("2.2.2.2")).toEqual({ names: [], checkedAt: 0, misses: 1 });
    now = 4_999;
    names.request(() => [row({ remoteAddress: "2.2.2.2" }), row({ remoteAddress: "1.1.1.1" })]);
    await settle();
    expect(lookup).toHaveBeenCalledTimes(2);
    now = 5_000;
    names.request(() => [row({ remoteAddress: "2.2.2.2" })]);
    await vi.waitFor(() => expect(names.entry("2.2.2.2")?.misses).toBe(2));
  });

  it("a failed batch counts a miss and stops; an unknown method pauses lookups for five minutes", async () => {
    let now = 0;
    const lookup = vi.fn(async () => {
      throw new Error("Unknown UI service method: dns.lookup_ip_names");
    });
    const names = createAddressNames(lookup, () => now);
    names.request(() => [row({ remoteAddress: "3.3.3.3" })]);
    await vi.waitFor(() => expect(names.entry("3.3.3.3")?.misses).toBe(1));
    now = 200_000;
    names.request(() => [row({ remoteAddress: "3.3.3.3" })]);
    await settle();
    expect(lookup).toHaveBeenCalledTimes(1);
    now = 300_000;
    names.request(() => [row({ remoteAddress: "3.3.3.3" })]);
    await vi.waitFor(() => expect(lookup).toHaveBeenCalledTimes(2));
  });

  it("keeps at most 20,000 addresses, dropping the least recently updated, and asks each address once a turn", async () => {
    const lookup = vi.fn(async (items: readonly { ip: string }[]) => new Map(items.map(({ ip }) => [ip, [name("x.test")]])));
    const names = createAddressNames(lookup, () => 0);
    const rows = Array.from({ length: MAX_NAME_ENTRIES + 10 }, (_, i) => row({ remoteAddress: `10.${i >> 16}.${(i >> 8) & 255}.${i & 255}` }));
    names.request(() => rows);
    await vi.waitFor(() => expect(names.entry("10.0.78.41")).toBeDefined(), { timeout: 10_000 });
    expect(names.size()).toBe(MAX_NAME_ENTRIES);
    expect(names.entry("10.0.0.0")).toBeUndefined();
    expect(names.entry("10.0.0.10")).toBeDefined();
    // the evicted addresses are due again, but not within the same turn
    await settle();
    expect(lookup).toHaveBeenCalledTimes(Math.ceil((MAX_NAME_ENTRIES + 10) / 256));
  });
});

const snapshot = (session: string, generation = "1"): RealtimeSnapshot => ({ session, resetGeneration: generation, resetAt: 0, sampledAt: 0, zone: 2, connections: false, rows: [] });

describe("caches", () => {
  it("keeps eight snapshots, the oldest leaving first; a new session or reset clears them all", () => {
    const cache = createSnapshotCache();
    for (let i = 0; i < 9; i++) cache.put(snapshotKey(2, i, false), snapshot("7"));
    expect(cache.keys()).toHaveLength(8);
    expect(cache.has("2:0:apps")).toBe(false);
    cache.put("2:1:apps", snapshot("7"));
    expect(cache.keys()).toHaveLength(8);
    cache.put("1:0:connections", snapshot("7", "2"));
    expect(cache.keys()).toEqual(["1:0:connections"]);
    cache.put("1:0:apps", snapshot("8", "2"));
    expect(cache.keys()).toEqual(["1:0:apps"]);
  });

  it("a changed app's firewall setting goes to every cached app of its identity", () => {
    appCache.clear();
    appCache.set(1, app(1, { appIdentityId: 5, firewallPolicy: policy("ask", "ask") }));
    appCache.set(2, app(2, { appIdentityId: 5, displayName: "Sibling", firewallPolicy: policy("ask", "ask") }));
    appCache.set(3, app(3, { appIdentityId: 6, firewallPolicy: policy("ask", "ask") }));
    updateCachedApp(app(1, { appIdentityId: 5, firewallPolicy: policy("deny", "deny") }));
    expect([1, 2, 3].map((id) => appCache.get(id)?.firewallPolicy?.incoming)).toEqual(["deny", "deny", "ask"]);
    expect(appCache.get(2)?.displayName).toBe("Sibling");
  });

  it("app details ask the distinct positive app ids of the rows and the view's own app", () => {
    const rows = [row({ appId: 4 }), row({ appId: 4 }), row({ appId: 0 }), row({ appId: 9 })];
    expect(detailIds({ ...snapshot("1"), rows }, 12)).toEqual([4, 9, 12]);
  });
});

describe("chart points", () => {
  const frame = (points: [number, number][], replace = false): OverviewTraffic => {
    const samples = points.map(([t, v]) => ({ t: t * 1000, inBps: v, outBps: v * 2 }));
    return {
      chartAvailable: true, replace, firstSampleUnixSecond: points[0]?.[0] ?? 0, sampleCount: points.length, serverTimeUnixMs: 0,
      zones: { localNetwork: { rateInBps: 0, rateOutBps: 0 }, internet: { rateInBps: 0, rateOutBps: 0 } },
      samples: { localNetwork: samples, internet: samples.map((s) => ({ ...s, inBps: s.inBps * 10 })) },
    };
  };

  it("replaces on a replacing frame, appends only newer points, and keeps the newest 300", () => {
    let kept = mergeSamples([], frame([[10, 1], [11, 2]], true), 0);
    expect(afterBucketSecond(kept)).toBe(11);
    kept = mergeSamples(kept, frame([[11, 9], [12, 3]]), 0);
    expect(kept.map((p) => p.inBps)).toEqual([1, 2, 3]);
    kept = mergeSamples(kept, frame(Array.from({ length: 400 }, (_, i) => [100 + i, i] as [number, number]), true), 0);
    expect(kept).toHaveLength(300);
    expect(kept[0].t).toBe(200_000);
    expect(afterBucketSecond([])).toBe(0);
  });

  it("both zones add the two series point by point", () => {
    expect(mergeSamples([], frame([[10, 1]], true), 2)).toEqual([{ t: 10_000, inBps: 11, outBps: 4 }]);
    expect(mergeSamples([], frame([[10, 1]], true), 1)).toEqual([{ t: 10_000, inBps: 10, outBps: 2 }]);
  });
});

describe("history states", () => {
  it.each([
    [{ identity: 3, appId: 30, direction: 1 }, { identity: 3, appId: 30, direction: 1 }],
    [{ identity: 0, appId: 0, direction: 7 }, { identity: 0, appId: 0 }],
    [{ identity: -1, appId: 0 }, null],
    [{ identity: "3", appId: 30 }, null],
    ["<script>", null],
  ])("the connections view %o reads %o", (state, view) => {
    expect(readAppView(state)).toEqual(view);
  });

  it("a drawer needs a row id and a creation time", () => {
    expect(readDrawer({ rowId: "77", createdAt: 0, fromDrawer: true })).toEqual({ rowId: "77", createdAt: 0, fromDrawer: true });
    expect(readDrawer({ rowId: "", createdAt: 0 })).toBeNull();
    expect(readDrawer({ rowId: "7", createdAt: 1.5 })).toBeNull();
  });
});
