import { beforeEach, describe, expect, it, vi } from "vitest";

const { invoke } = vi.hoisted(() => ({ invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => "{}") }));
vi.mock("../../src/bridge/native-bridge", () => ({ invoke, listen: vi.fn(async () => () => undefined) }));

const dns = await import("../../src/dns/dns-sources");
const table = await import("../../src/pages/dns/dns-table");
const t = (key: string, options?: Record<string, unknown>) => String(options?.defaultValue ?? (key === "common.unknown" ? "Unknown" : key));

beforeEach(() => invoke.mockReset());

describe("source display names", () => {
  it.each([
    ["dnsQuery", "System Lookups"],
    ["dnsCache", "System Cache"],
    ["browser", "Browser"],
    ["reverseDns", "Reverse DNS"],
    ["fooBar_baz", "Foo Bar Baz"],
    ["netbios--lookup__v2", "Netbios Lookup V2"],
    ["ipv6Neighbour", "Ipv6 Neighbour"],
    ["  mdns-answer ", "Mdns Answer"],
    ["constructor", "Constructor"],
    ["", "Unknown"],
    ["-_-", "Unknown"],
  ])("%j shows %j", (source, shown) => expect(dns.dnsSourceLabel(source, t)).toBe(shown));
});

describe("metadata replies", () => {
  it("normalise rows field by field and count the rows when totalCount is missing", () => {
    const page = dns.normaliseDnsMetadata({
      sources: ["dnsCache", "", 7, "browser", "dnsCache"],
      rows: [
        { id: 4, addressFamily: 2, firstSeen: 1772452800, lastSeen: 1772452860, dnsName: "example.test", ipAddress: "203.0.113.7", recordType: "A", source: "dnsCache" },
        { id: "5", firstSeen: Infinity, lastSeen: null, dnsName: 12, ipAddress: ["x"], source: null },
      ],
    });
    expect(page.totalCount).toBe(2);
    expect(page.sources).toEqual(["dnsCache", "browser"]);
    expect(page.rows[1]).toEqual({ id: 0, addressFamily: 0, firstSeen: 0, lastSeen: 0, dnsName: "", ipAddress: "", recordType: "", source: "" });
    expect(dns.normaliseDnsMetadata({ totalCount: 1234, rows: "no" })).toEqual({ totalCount: 1234, sources: [], rows: [] });
    expect(dns.normaliseDnsMetadata(null)).toEqual({ totalCount: 0, sources: [], rows: [] });
  });
  it("normalise the summary's four figures", () => {
    expect(dns.normaliseDnsSummary({ totalUniqueDomains: 12, totalUniqueIpAddresses: "3", dnsCacheUniqueDomains: NaN, browserUniqueDomains: 2 })).toEqual({
      totalUniqueDomains: 12, totalUniqueIpAddresses: 0, dnsCacheUniqueDomains: 0, browserUniqueDomains: 2,
    });
  });
  it("send the request object as requestJson in its own key order", async () => {
    invoke.mockResolvedValueOnce(JSON.stringify({ totalCount: 0, sources: [], rows: [] }));
    await dns.getDnsMetadata({ offset: 500, limit: 500, sortBy: "lastSeen", sortDirection: "desc", nameFilter: "", source: "all" });
    expect(invoke).toHaveBeenCalledWith("get_dns_metadata", {
      requestJson: '{"offset":500,"limit":500,"sortBy":"lastSeen","sortDirection":"desc","nameFilter":"","source":"all"}',
    });
  });
});

describe("address name lookups", () => {
  it("map each address to its named entries in the service's order", async () => {
    invoke.mockResolvedValueOnce(JSON.stringify({
      items: [
        { ip: "203.0.113.7", names: [{ name: "b.test", source: "dnsCache", recordType: "A" }, { name: "" }, { name: 5 }, { name: "a.test" }] },
        { ip: "fe80::1", names: [] },
      ],
    }));
    const items = [{ ip: "203.0.113.7", firstSeen: 1, lastSeen: 2 }, { ip: "fe80::1", firstSeen: 1, lastSeen: 2 }];
    const names = await dns.lookupIpNames(items);
    expect(invoke).toHaveBeenCalledWith("lookup_ip_names", { items });
    expect(names.get("203.0.113.7")).toEqual([{ name: "b.test", source: "dnsCache", recordType: "A" }, { name: "a.test", source: "", recordType: "" }]);
    expect(names.get("fe80::1")).toEqual([]);
  });
  it.each([
    ["no items list", {}],
    ["items not a list", { items: { ip: "x" } }],
    ["an item without a text ip", { items: [{ ip: 7, names: [] }] }],
    ["an item without a names list", { items: [{ ip: "203.0.113.7" }] }],
    ["an item that is not an object", { items: ["203.0.113.7"] }],
    ["a reply that is a list", [{ ip: "203.0.113.7", names: [] }]],
  ])("fail on %s", async (_case, reply) => {
    invoke.mockResolvedValueOnce(JSON.stringify(reply));
    await expect(dns.lookupIpNames([{ ip: "203.0.113.7", firstSeen: 1, lastSeen: 2 }])).rejects.toThrow("Invalid address name response.");
  });
  it("send at most 256 items", async () => {
    const item = (i: number) => ({ ip: `10.77.${i >> 8}.${i & 255}`, firstSeen: 1, lastSeen: 2 });
    invoke.mockResolvedValue(JSON.stringify({ items: [] }));
    await dns.lookupIpNames(Array.from({ length: 256 }, (_, i) => item(i)));
    await expect(dns.lookupIpNames(Array.from({ length: 257 }, (_, i) => item(i)))).rejects.toThrow(RangeError);
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe("the DNS table", () => {
  it.each([
    [{ by: "lastSeen", direction: "desc" }, "lastSeen", { by: "lastSeen", direction: "asc" }],
    [{ by: "lastSeen", direction: "asc" }, "lastSeen", { by: "lastSeen", direction: "desc" }],
    [{ by: "lastSeen", direction: "desc" }, "dnsName", { by: "dnsName", direction: "asc" }],
    [{ by: "dnsName", direction: "asc" }, "ipAddress", { by: "ipAddress", direction: "asc" }],
    [{ by: "dnsName", direction: "desc" }, "source", { by: "source", direction: "asc" }],
    [{ by: "dnsName", direction: "asc" }, "firstSeen", { by: "firstSeen", direction: "desc" }],
  ] as const)("sorted %j, a click on %s sorts %j", (current, column, next) => expect(table.nextSort(current, column)).toEqual(next));
  it("opens sorted by last seen, newest first", () => expect(table.INITIAL_DNS_SORT).toEqual({ by: "lastSeen", direction: "desc" }));
  it.each([
    [0, 0, []],
    [0, 51, [0]],
    [490, 510, [0, 1]],
    [500, 1000, [1]],
    [999, 1501, [1, 2, 3]],
  ])("rows %i..%i lie in pages %j", (start, end, pages) => expect(table.pagesOverlapping(start, end, 500)).toEqual(pages));
  it.each([
    ["dnsName", 280, -300, 180],
    ["dnsName", 280, 20.6, 301],
    ["ipAddress", 180, -59.4, 121],
    ["ipAddress", 180, -61, 120],
    ["source", 150, -500, 100],
    ["firstSeen", 140, -1, 140],
    ["lastSeen", 140, 60, 200],
  ] as const)("%s at %i dragged %d px is %i px", (column, start, travel, width) => expect(table.resizedWidth(column, start, travel)).toBe(width));
  it("starts from the default widths", () =>
    expect(table.defaultColumnWidths()).toEqual({ dnsName: 280, ipAddress: 180, source: 150, firstSeen: 140, lastSeen: 140 }));
  it.each([0, -5, NaN])("a seen time of %d is unknown", (seconds) => expect(table.formatSeen(seconds, "en-US")).toBeNull());
  it("shows a seen time as medium date and short time", () => expect(table.formatSeen(1772452800, "en-US")).toMatch(/^Mar 2, 2026, \d{1,2}:00\s?[AP]M$/));
});
