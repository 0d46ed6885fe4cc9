// Blocked-activity records: request body, event mappings, search, group identity, the
// "ago" texts, the verdict sentence, module and reason texts, coverage and patterns.
import { describe, expect, it, vi } from "vitest";

vi.mock("../../src/bridge/native-bridge", () => ({ invoke: vi.fn(), listen: vi.fn(async () => () => undefined), writeLog: vi.fn(async () => undefined) }));

const { translate } = await import("../../src/i18n");
const records = await import("../../src/discards/discard-records");
const { parseDiscardEventDetail, verdictSentence, discardModuleText, discardReasonText, policySourceLabel } = await import("../../src/discards/discard-event-detail");
const { parseDiscardOverview } = await import("../../src/discards/discard-overview-records");
const coverage = await import("../../src/discards/coverage");
const { parseNoisePattern, noisePatternLabel } = await import("../../src/discards/noise-patterns");
const { agoText } = await import("../../src/pages/discards/overview/overview-texts");
const { relativeTimeText } = await import("../../src/lib/relative-time");

const t = (key: string, options?: Record<string, unknown>) => translate("en", key, options);
const event = (wire: Record<string, unknown> = {}) => records.parseDiscardEvent({ id: 1, ...wire });

describe("the request body of list_discard_events", () => {
  const base = { windowSeconds: 3600 };
  it.each([
    ["only the period and limit", {}, { limit: 200 }, { windowSeconds: 3600, limit: 200 }],
    ["direction and zone as 0/1", { direction: "outbound", zone: "localNetwork" }, { limit: 200 }, { windowSeconds: 3600, direction: 1, zone: 0, limit: 200 }],
    ["inbound, internet", { direction: "inbound", zone: "internet" }, { limit: 200 }, { windowSeconds: 3600, direction: 0, zone: 1, limit: 200 }],
    ["layer kinds without unknown", { layerKinds: ["unknown", "aleAuthConnect"] }, { limit: 200 }, { windowSeconds: 3600, layerKinds: ["aleAuthConnect"], limit: 200 }],
    ["only unknown leaves no kinds", { layerKinds: ["unknown"] }, { limit: 200 }, { windowSeconds: 3600, limit: 200 }],
    ["an empty process path is kept", { processPath: "", appIdentityId: 0 }, { limit: 200 }, { windowSeconds: 3600, processPath: "", appIdentityId: 0, limit: 200 }],
    ["empty texts and false flags left out", { remoteAddr: "", process: "", excludeNoise: false, cause: undefined }, { limit: 200 }, { windowSeconds: 3600, limit: 200 }],
    ["interface 0 left out", { interfaceIndex: 0, protocol: 0, localPort: 0 }, { limit: 200 }, { windowSeconds: 3600, protocol: 0, localPort: 0, limit: 200 }],
    ["flat paging by id", {}, { limit: 200, beforeId: 77 }, { windowSeconds: 3600, beforeId: 77, limit: 200 }],
    ["grouped paging by offset", {}, { limit: 100, grouped: true, offset: 100 }, { windowSeconds: 3600, limit: 100, grouped: true, offset: 100 }],
    ["offset 0 and beforeId 0 left out", {}, { limit: 100, grouped: true, offset: 0, beforeId: 0 }, { windowSeconds: 3600, limit: 100, grouped: true }],
    [
      "rule group and flags",
      { filterId: 9, filterRuleGroup: true, filterSnapshotId: "s1", cause: "blockingRule", excludeNoise: true, securityDetectionScope: true },
      { limit: 200 },
      { windowSeconds: 3600, filterId: 9, filterRuleGroup: true, excludeNoise: true, securityDetectionScope: true, filterSnapshotId: "s1", cause: "blockingRule", limit: 200 },
    ],
  ])("%s", (_name, filters, paging, body) => {
    expect(records.discardRequestBody({ ...base, ...(filters as object) } as never, paging as never)).toStrictEqual(body);
  });
});

describe("DiscardEvent mappings", () => {
  it.each([
    ["direction", 1, "outbound"], ["direction", "outbound", "outbound"], ["direction", 0, "inbound"], ["direction", "sideways", "inbound"], ["direction", undefined, "inbound"],
    ["zone", 1, "internet"], ["zone", "internet", "internet"], ["zone", 0, "localNetwork"], ["zone", 7, "localNetwork"],
    ["layerKind", "aleAuthConnect", "aleAuthConnect"], ["layerKind", "inboundTransport", "inboundTransport"], ["layerKind", "bogus", "unknown"], ["layerKind", 3, "unknown"],
    ["ingestMode", 1, "coalescing"], ["ingestMode", "summaryOnly", "summaryOnly"], ["ingestMode", 3, "emergencyDrop"], ["ingestMode", 4, "normal"], ["ingestMode", "x", "normal"],
  ])("%s %j reads %s", (field, wire, value) => {
    expect(event({ [field]: wire })[field as keyof ReturnType<typeof event>]).toBe(value);
  });

  it("times become milliseconds; bad numbers, texts and flags take their defaults", () => {
    const e = event({ time: 1000, protocol: "6", processPath: 5, loopback: 1, metadataLoss: true, filterId: Infinity });
    expect([e.time, e.protocol, e.processPath, e.loopback, e.metadataLoss, e.filterId]).toEqual([1_000_000, 0, "", false, true, 0]);
  });

  it("a group without an event object reads as an empty event", () => {
    const group = records.parseDiscardGroup({ eventCount: 3, packets: 9, firstSeen: 10, lastSeen: 20 });
    expect([group.event.id, group.eventCount, group.packets, group.firstSeen, group.lastSeen]).toEqual([0, 3, 9, 10_000, 20_000]);
  });
});

describe("search classification", () => {
  it.each([
    ["192.168.1.20", { remoteAddr: "192.168.1.20" }],
    ["  10.0.0.1 ", { remoteAddr: "10.0.0.1" }],
    ["192.168.1", { process: "192.168.1" }],
    ["fe80::1", { remoteAddr: "fe80::1" }],
    ["2001:db8::abcd", { remoteAddr: "2001:db8::abcd" }],
    ["fe80::1%3", { process: "fe80::1%3" }],
    ["chrome", { process: "chrome" }],
    ["cafe", { process: "cafe" }],
    ["   ", {}],
  ])("%j", (query, expected) => expect(records.classifySearch(query)).toStrictEqual(expected));
});

describe("group identity and the process name", () => {
  const inbound = event({ direction: 0, zone: 0, layerId: 13, addressFamily: 2, protocol: 6, remoteAddr: "10.0.0.5", localPort: 445, remotePort: 1234, processPath: "x", appIdentityId: 3 });
  it("inbound keys on the local port and leaves the app out", () => expect(records.groupIdentity(inbound)).toBe("inbound|localNetwork|13|2|6|10.0.0.5|445|"));
  it("outbound keys on the remote port and the app", () => {
    const outbound = event({ direction: 1, zone: 1, layerId: 48, addressFamily: 2, protocol: 6, remoteAddr: "203.0.113.9", localPort: 5000, remotePort: 443, processPath: "C:\\a.exe", appIdentityId: 31 });
    expect(records.groupIdentity(outbound)).toBe("outbound|internet|48|2|6|203.0.113.9|443|31|C:\\a.exe");
  });
  it.each([
    ["C:\\Program Files\\App\\app.exe", 0, "app.exe"], ["/usr/bin/tool", 0, "tool"], ["C:\\dir\\", 0, "C:\\dir\\"], ["", 0, ""], ["", 4, "System"], ["SYSTEM", 0, "System"],
  ])("processDisplayName(%j, %i) is %j", (path, pid, name) => expect(records.processDisplayName(path, pid)).toBe(name));
});

describe("relative and ago texts", () => {
  const now = Date.UTC(2026, 2, 2, 12);
  it.each([
    [-30_000, "30 seconds ago"], [-90_000, "1 minute ago"], [-7_200_000, "2 hours ago"], [-86_400_000, "yesterday"], [-3 * 86_400_000, "3 days ago"],
  ])("relative %i ms reads %s", (delta, text) => expect(relativeTimeText(now + delta, now, "en")).toBe(text));

  it.each([
    [0, "just now"], [59_000, "just now"], [60_000, "1 minute ago"], [5 * 60_000, "5 minutes ago"], [60 * 60_000, "1h ago"], [125 * 60_000, "2h 5m ago"],
    [24 * 3_600_000, "1d ago"], [27 * 3_600_000, "1d 3h ago"], [-60_000, "just now"],
  ])("%i ms before now reads %s", (ago, text) => expect(agoText(t, now - ago, now, "en")).toBe(text));
});

describe("the verdict sentence", () => {
  const outbound = event({ direction: 1, protocol: 6, remoteAddr: "203.0.113.9", remotePort: 443, layerKind: "aleAuthConnect" });
  const detail = (extra: Record<string, unknown>) => parseDiscardEventDetail({ event: { id: 1 }, ...extra });
  const ruled = detail({ recordedAttribution: { decision: "deny" } });
  it.each([
    ["outbound before the detail", outbound, null, "A TCP connection to 203.0.113.9:443 was blocked."],
    ["outbound by the program's rule", outbound, ruled, "A TCP connection to 203.0.113.9:443 was blocked by Quillmarrow rule."],
    ["a service name as target", outbound, detail({ remotePortService: { name: "HTTPS" } }), "A TCP connection to HTTPS was blocked."],
    ["emergency stop", outbound, detail({ recordedAttribution: { purpose: "emergencyStop" }, filter: { status: "notFound" } }), "A TCP connection to 203.0.113.9:443 was blocked by the emergency traffic stop."],
    ["a saved Windows filter", outbound, detail({ historicalFilter: { resolved: true, attribution: "windowsFirewall" } }), "A TCP connection to 203.0.113.9:443 was blocked by Windows Defender Firewall."],
    ["an unresolved saved filter names nobody", outbound, detail({ historicalFilter: { resolved: true, attribution: "odd" } }), "A TCP connection to 203.0.113.9:443 was blocked."],
    ["inbound denied", event({ protocol: 17, remoteAddr: "10.0.0.5", localPort: 53, layerKind: "aleAuthRecvAccept" }), ruled, "An inbound UDP connection from 10.0.0.5 to port 53 was denied by Quillmarrow rule."],
    ["inbound silently dropped", event({ protocol: 6, remoteAddr: "10.0.0.5", localPort: 445, layerKind: "inboundTransport" }), ruled, "An inbound TCP packet from 10.0.0.5 to port 445 was silently dropped."],
    ["ICMP outbound", event({ direction: 1, protocol: 1, remoteAddr: "8.8.8.8", localPort: 8, remotePort: 0 }), ruled, /^An outbound ICMP Echo Request \(8\) to 8\.8\.8\.8 was blocked by Quillmarrow rule\./],
    ["ICMP inbound denied", event({ protocol: 1, remoteAddr: "10.0.0.5", localPort: 8, layerKind: "aleAuthRecvAccept" }), null, /^An inbound ICMP Echo Request \(8\) from 10\.0\.0\.5 was denied\./],
    ["ICMP silently dropped", event({ protocol: 58, remoteAddr: "fe80::1", localPort: 250, layerKind: "inboundTransport" }), ruled, "An inbound ICMPv6 Type 250 from fe80::1 was silently dropped."],
  ])("%s", (_name, e, d, sentence) => {
    const text = verdictSentence(t, e, d);
    if (sentence instanceof RegExp) expect(text).toMatch(sentence);
    else expect(text).toBe(sentence);
  });

  it("the emergency stop names itself in the policy badge", () => {
    expect(policySourceLabel(t, detail({ recordedAttribution: { purpose: "emergencyStop" } }))).toBe("Emergency traffic stop");
    expect(policySourceLabel(t, null)).toBe("Not attributed");
  });
});

describe("module and reason texts", () => {
  it.each([[0, "Network layer"], [1, "Transport layer"], [2, "Filter engine"], [7, "Module 7"]])("module %i", (m, text) => expect(discardModuleText(m)).toBe(text));
  it.each([
    [1, 4, "Endpoint not found"], [0, 4, "No route to destination"], [2, 0, "Blocked by filter"], [2, 4, "Reason code 4"], [1, 9, "Reason code 9"],
  ])("module %i reason %i", (m, r, text) => expect(discardReasonText(m, r)).toBe(text));
});

describe("coverage warnings", () => {
  const generatedAt = 1_000_000;
  const overview = (extra: Record<string, unknown>) => parseDiscardOverview({ windowSeconds: 3600, generatedAt, ...extra });
  const loss = (id: string, firstSeen: number, lastSeen: number, droppedEvents = 5) => ({ id, firstSeen, lastSeen, droppedEvents });

  it("a loss outside the period is listed but does not alert", () => {
    const o = overview({ captureLosses: [loss("old", generatedAt - 9000, generatedAt - 8000)] });
    expect(o.captureLosses).toHaveLength(1);
    expect(coverage.periodCoverageIds(o)).toEqual([]);
    expect(coverage.coverageState(o, []).visible).toBe(false);
  });

  it("overlapping losses with drops and missing metadata raise the alert", () => {
    const o = overview({ captureLosses: [loss("a", generatedAt - 4000, generatedAt - 3500), loss("b", generatedAt - 10, generatedAt), loss("", generatedAt - 10, generatedAt), loss("z", generatedAt - 10, generatedAt, 0)], totals: { metadataLoss: 2 } });
    expect(coverage.periodCoverageIds(o)).toEqual(["a", "b", "metadata-unavailable"]);
    expect(coverage.coverageState(o, [])).toEqual({ alert: "loss", visible: true });
    // the wording follows what the period holds, not what is still undismissed
    expect(coverage.coverageState(o, ["a", "b"])).toEqual({ alert: "loss", visible: true });
    expect(coverage.coverageState(overview({ totals: { metadataLoss: 2 } }), [])).toEqual({ alert: "metadata", visible: true });
  });

  it("the historical total shows only the buttons, and once dismissed never returns", () => {
    const o = overview({ telemetry: { droppedEventCount: 12 } });
    expect(coverage.coverageIds(o)).toEqual(["historical-capture-loss"]);
    expect(coverage.coverageState(o, [])).toEqual({ alert: null, visible: true });
    expect(coverage.coverageState(o, ["historical-capture-loss"]).visible).toBe(false);
  });

  it("dismissals keep the newest 4,096", () => {
    const many = Array.from({ length: 4096 }, (_, i) => `id-${i}`);
    const next = coverage.withDismissed(many, ["new-1", "new-2"]);
    expect(next).toHaveLength(4096);
    expect(next.slice(-2)).toEqual(["new-1", "new-2"]);
    expect(next[0]).toBe("id-2");
  });

  it("after a storage failure the copy in memory is used and storage is left alone", () => {
    const setItem = vi.fn(() => {
      throw new Error("quota");
    });
    const getItem = vi.fn(() => "[\"a\"]");
    const storage = { getItem, setItem } as unknown as Storage;
    const dismissals = coverage.createDismissalStorage(() => storage);
    expect(dismissals.read()).toEqual(["a"]);
    expect(dismissals.dismiss(["b"])).toEqual(["a", "b"]);
    expect(dismissals.read()).toEqual(["a", "b"]);
    dismissals.dismiss(["c"]);
    expect(setItem).toHaveBeenCalledTimes(1);
    // read when shown and before the failed write, never after it
    expect(getItem).toHaveBeenCalledTimes(2);
  });

  it("an invalid stored value counts as none", () => {
    const storage = { getItem: () => "{not json", setItem: vi.fn() } as unknown as Storage;
    expect(coverage.createDismissalStorage(() => storage).read()).toEqual([]);
  });
});

describe("background patterns", () => {
  it("match fields default to −1, sources other than user and ai are built-in", () => {
    const p = parseNoisePattern({ id: 3, source: "vendor", enabled: 1, label: "L", createdAt: 10, localAddrClass: "1" });
    expect([p.source, p.enabled, p.direction, p.protocol, p.localPortMin, p.remotePortMax, p.localAddrClass, p.createdAt]).toEqual(["builtin", false, -1, -1, -1, -1, 0, 10_000]);
    expect(parseNoisePattern({ source: "ai" }).source).toBe("ai");
  });
  it("a key is looked up under noise.pattern, falling back to the label; no key shows the label", () => {
    expect(noisePatternLabel(t, "ssdp", "SSDP discovery")).toBe("SSDP discovery");
    expect(noisePatternLabel(t, "", "<b>x</b>")).toBe("<b>x</b>");
  });
});
