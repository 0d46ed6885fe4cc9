// Security-event records, their presentation, the list store and the page's list model.
import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({
  invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => JSON.stringify({})),
  listen: vi.fn(async () => () => undefined),
}));
vi.mock("../../src/bridge/native-bridge", () => ({ invoke: bridge.invoke, listen: bridge.listen, writeLog: vi.fn(async () => undefined) }));

const { translate } = await import("../../src/i18n");
const { dispatchServiceEvent } = await import("../../src/bridge/service-events");
const { parseSecurityEvent } = await import("../../src/security/security-event-records");
const { parseSecurityEventDetail, parseAnalysisResult } = await import("../../src/security/security-event-detail");
const presentation = await import("../../src/security/security-event-presentation");
const { watchedServiceSubject, watchedServiceName } = await import("../../src/security/watched-services");
const { activeSpanText, discardQuery, discardRecordsExpired } = await import("../../src/security/security-detail-model");
const store = await import("../../src/stores/security-events-store");
const model = await import("../../src/pages/security/security-page-model");

const t = (key: string, options?: Record<string, unknown>) => translate("en", key, options);
const event = (wire: Record<string, unknown>) => parseSecurityEvent({ id: 5, ...wire });
const NOW = Date.UTC(2026, 2, 2, 12, 0, 0);
const secondsAgo = (seconds: number) => NOW / 1000 - seconds;

describe("severity bands and category rows", () => {
  it.each([
    [29, "info"], [30, "notice"], [39, "notice"], [40, "warning"], [79, "warning"], [80, "high"],
  ])("a score of %i is %s", (score, band) => expect(presentation.severityBand(score)).toBe(band));

  it("a port scan below 60 reads as a probe, from 60 on as a scan", () => {
    const probe = presentation.eventPresentation(t, { category: "portScan", severity: 59 });
    const scan = presentation.eventPresentation(t, { category: "portScan", severity: 60 });
    expect([probe.key, probe.title]).toEqual(["portProbe", "Blocked attempts to reach several ports"]);
    expect(probe.explanation).toMatch(/^A device tried several closed ports/);
    expect([scan.key, scan.title]).toEqual(["portScan", "Port scan detected"]);
    expect(scan.explanation).toMatch(/^A device tried many different ports/);
    expect(presentation.securityEventTitle(t, event({ category: "portScan", severity: 59 }), [])).toBe("Blocked attempts to reach several ports");
  });

  it("an unknown category gets the fallback row and the gateway change its notice explanation", () => {
    const unknown = presentation.categoryPresentation(t, "toString");
    expect([unknown.key, unknown.title, unknown.explanation]).toEqual(["unknown", "Security event", "An unrecognized security event reported by the service."]);
    expect(presentation.categoryPresentation(t, "gatewayMacChange").explanation).toMatch(/^Quillmarrow confirmed that the hardware address used by your gateway changed/);
    expect(presentation.ROUTER_EVENT_CATEGORIES).toEqual([
      "routerKeyFirstObserved", "routerSshAvailable", "routerSshEnabled", "routerSshKeyObserved", "routerSshKeyChanged", "routerTlsKeyObserved",
    ]);
  });
});

describe("watched services", () => {
  const probe = (subjectKey: string) => event({ category: "sensitivePortProbe", subjectKey });
  it.each([
    ["protocol:tcp:port:445", { protocol: "tcp", port: 445 }],
    ["protocol:udp:port:137", { protocol: "udp", port: 137 }],
    ["protocol:tcp:port:0", null],
    ["protocol:tcp:port:70000", null],
    ["protocol:tcp:port:445:extra", null],
    ["protocol:tcp:port:445 ", null],
    ["protocol:tcp:sweep", null],
  ])("the subject of %j", (key, subject) => expect(watchedServiceSubject(probe(key))).toEqual(subject));

  it("names services by their predefined name, a policy's name, else the identity text", () => {
    const smb = watchedServiceSubject(probe("protocol:tcp:port:445"))!;
    expect(watchedServiceName(t, smb, [])).toBe("File sharing (SMB)");
    expect(watchedServiceName(t, smb, [{ name: "My shares", protocol: "tcp", port: 445 }])).toBe("File sharing (SMB)");
    expect(watchedServiceName(t, watchedServiceSubject(probe("protocol:udp:port:137"))!, [])).toBe("Windows name lookup (NetBIOS)");
    const dev = watchedServiceSubject(probe("protocol:tcp:port:8081"))!;
    expect(watchedServiceName(t, dev, [])).toBe("TCP port 8081");
    expect(watchedServiceName(t, dev, [{ name: "Dev server", protocol: "tcp", port: 8081 }])).toBe("Dev server");
    expect(presentation.securityEventTitle(t, probe("protocol:tcp:sweep"), [])).toBe("Blocked attempts to reach several watched services");
    expect(presentation.securityEventTitle(t, probe("protocol:tcp:port:445"), [])).toBe("Blocked attempts to reach File sharing (SMB)");
  });
});

describe("summary lines", () => {
  it.each([
    [120, "2 minutes"], [90, "90 seconds"], [60, "1 minute"], [1, "1 second"],
  ])("an evidence window of %i s reads %s", (seconds, text) => expect(presentation.evidenceWindowText(t, seconds)).toBe(text));

  it.each([
    ["protocol:tcp:port:445", 1, "Windows blocked 1 connection attempt within 5 minutes."],
    ["protocol:tcp:port:445", 7, "Windows blocked 7 connection attempts within 5 minutes."],
    ["protocol:udp:port:137", 1, "Windows blocked 1 packet within 5 minutes."],
    ["protocol:udp:port:137", 30, "Windows blocked 30 packets within 5 minutes."],
  ])("%s with %i attempts", (subjectKey, count, text) => {
    const probe = event({ category: "sensitivePortProbe", subjectKey, evidenceAttemptCount: count, evidenceWindowSeconds: 300, detail: "raw" });
    expect(presentation.securityEventSummary(t, probe)).toBe(text);
  });

  it("every other event, and one without attempts or window, shows its detail text", () => {
    expect(presentation.securityEventSummary(t, event({ category: "portScan", detail: "12 ports", evidenceAttemptCount: 4, evidenceWindowSeconds: 60 }))).toBe("12 ports");
    expect(presentation.securityEventSummary(t, event({ category: "sensitivePortProbe", subjectKey: "protocol:tcp:port:22", detail: "d", evidenceAttemptCount: 3 }))).toBe("d");
  });
});

describe("source associations", () => {
  it.each([
    [{ deviceName: "Laptop", deviceId: 7 }, "Laptop", "recordedDevice"],
    [{ deviceName: "Laptop", deviceId: 0 }, "Laptop", "none"],
    [{ sourceName: "host.lan", sourceNameAssociation: "observedHostname", deviceName: "Laptop" }, "host.lan", "observedHostname"],
    [{ sourceName: "Kept", sourceNameAssociation: "none", deviceName: "Laptop", deviceId: 2 }, "", "none"],
    [{ sourceNameAssociation: "inventoryAddress" }, "", "none"],
    [{ sourceName: "x", sourceNameAssociation: "bogus", deviceId: 3 }, "x", "recordedDevice"],
  ])("%j names %j with %s", (wire, name, association) => {
    const parsed = event(wire);
    expect([parsed.sourceName, parsed.sourceNameAssociation]).toEqual([name, association]);
  });

  it.each([
    [{ mac: "aa:bb:cc:00:00:01", sourceMacAssociation: "none" }, "", "none"],
    [{ mac: "aa:bb:cc:00:00:01" }, "aa:bb:cc:00:00:01", "event"],
    [{ mac: "aa", sourceMac: "bb", sourceMacAssociation: "stableBinding" }, "bb", "stableBinding"],
    [{ mac: "aa", sourceMacAssociation: "event" }, "aa", "event"],
    [{ sourceMacAssociation: "stableBinding", mac: "aa" }, "", "none"],
  ])("%j shows MAC %j with %s", (wire, mac, association) => {
    const parsed = event(wire);
    expect([parsed.sourceMac, parsed.sourceMacAssociation]).toEqual([mac, association]);
  });
});

describe("the blocked-activity query and the active span", () => {
  const probe = (wire: Record<string, unknown>) => event({ category: "sensitivePortProbe", ip: "192.168.1.20", subjectKey: "protocol:tcp:port:445", ...wire });
  it.each([
    [1800, 3600], [7200, 21600], [21601, 86400], [3 * 86400, 172800],
  ])("first seen %i s ago asks for %i s", (age, window) => {
    expect(discardQuery(probe({ firstSeen: secondsAgo(age), lastSeen: secondsAgo(10) }), NOW)?.windowSeconds).toBe(window);
  });

  it("takes the protocol from the subject key, the port from the subject and the interface only above 0", () => {
    const query = discardQuery(probe({ id: 11, firstSeen: secondsAgo(60), interfaceIndex: 4, evidenceRecordCount: 3, evidenceAttemptCount: 9 }), NOW);
    expect(query).toEqual({
      securityEventId: 11,
      filters: { direction: "inbound", securityDetectionScope: true, excludeNoise: false, remoteAddr: "192.168.1.20", protocol: 6, localPort: 445, interfaceIndex: 4 },
      windowSeconds: 3600, expectedRecords: 3, attempts: 9,
    });
    const udp = discardQuery(probe({ subjectKey: "protocol:udp:port:137", interfaceIndex: 0 }), NOW)!;
    expect(udp.filters).toEqual({ direction: "inbound", securityDetectionScope: true, excludeNoise: false, remoteAddr: "192.168.1.20", protocol: 17, localPort: 137 });
    const sweep = discardQuery(probe({ subjectKey: "protocol:tcp:sweep" }), NOW)!;
    expect([sweep.filters.protocol, "localPort" in sweep.filters]).toEqual([6, false]);
    const scan = discardQuery(event({ category: "portScan", ip: "10.0.0.9", subjectKey: "host" }), NOW)!;
    expect("protocol" in scan.filters).toBe(false);
    expect(discardQuery(event({ category: "newDevice", ip: "10.0.0.9" }), NOW)).toBeNull();
    expect(discardQuery(event({ category: "portScan", ip: "" }), NOW)).toBeNull();
  });

  it("records older than 48 hours are gone", () => {
    expect(discardRecordsExpired(probe({ lastSeen: secondsAgo(49 * 3600) }), NOW)).toBe(true);
    expect(discardRecordsExpired(probe({ lastSeen: secondsAgo(47 * 3600) }), NOW)).toBe(false);
  });

  it.each([
    [59.4, "59s"], [3599, "1 h"], [47 * 3600, "47 h"], [50 * 3600, "2 days"], [600, "10 min"], [-5, "0s"],
  ])("an active span of %f s reads %s", (seconds, text) => expect(activeSpanText(t, seconds * 1000)).toBe(text));
});

describe("the detail parsers never reject", () => {
  it.each([
    null, 42, "text", [], { event: "x", ipNames: "y", binding: 3, device: [], app: "z", recentActivity: null, analysis: 7 },
    { event: { id: "1" }, ipNames: [null, 4, { name: 5 }], device: { identifiers: {}, services: [1], primaryIdentifier: "q" }, recentActivity: { kind: "sideways", windowHours: 0, inbound: [{}], outbound: "x" } },
  ])("%j", (reply) => {
    const detail = parseSecurityEventDetail(reply);
    expect(detail.event.id).toBe(0);
    expect(detail.recentActivity.windowHours).toBe(24);
    expect(["inbound", "outbound", "none"]).toContain(detail.recentActivity.kind);
    expect(parseAnalysisResult(reply).analysis.patterns).toEqual([]);
  });

  it("reads the device association and the sub-records as sent", () => {
    const base = { event: { id: 3, deviceId: 7, ip: "10.0.0.2" }, device: { id: 9, isOnline: true, primaryIdentifier: { source: "arp" } } };
    expect(parseSecurityEventDetail(base).deviceAssociation).toBe("recorded");
    expect(parseSecurityEventDetail({ ...base, event: { id: 3 } }).deviceAssociation).toBe("inventoryAddress");
    expect(parseSecurityEventDetail({ ...base, deviceAssociation: "inventoryAddress" }).deviceAssociation).toBe("inventoryAddress");
    expect(parseSecurityEventDetail({ event: { id: 3, deviceId: 7 } }).deviceAssociation).toBe("none");
    const detail = parseSecurityEventDetail({
      ...base,
      binding: { mac: "aa", isGateway: "true", isRouter: true, changeCount: 2, firstSeen: 10 },
      app: { appId: 4, displayName: "Tool", path: "SYSTEM", firewallPolicy: { incoming: "deny", outgoing: "auto" } },
      ipNames: [{ name: "nas.lan", expiresAt: 20 }],
      analysis: { totalPackets: 10, patterns: [{ key: "ssdp", packets: 4, lastSeen: 30 }] },
    });
    expect(detail.device?.primaryIdentifier).toEqual({ source: "arp", key: "", value: "" });
    expect([detail.binding?.isGateway, detail.binding?.isRouter, detail.binding?.firstSeen]).toEqual([false, true, 10_000]);
    expect([detail.app?.displayName, detail.app?.firewallPolicy]).toEqual(["System", { incoming: "deny", outgoing: "ask" }]);
    expect(detail.ipNames[0].expiresAt).toBe(20_000);
    expect(detail.analysis?.patterns[0].lastSeen).toBe(30_000);
  });
});

describe("the security events store", () => {
  const infoEvents = (count: number) => Array.from({ length: count }, (_, i) => ({ id: 100 + i, severity: 10, lastSeen: 1000 + i }));
  const listing = (reply: Record<string, unknown>) => async (command: string) => (command === "list_security_events" ? JSON.stringify(reply) : JSON.stringify({}));
  const calls = (command: string) => bridge.invoke.mock.calls.filter(([c]) => c === command);

  beforeEach(() => bridge.invoke.mockReset());

  it("lists 50 informational events by default and hides 51 until the user chooses", async () => {
    bridge.invoke.mockImplementation(listing({ info: infoEvents(50), infoTotal: 50 }));
    await store.securityEventsStore.refresh();
    expect(store.securityEventsStore.getSnapshot().showInfo).toBe(true);
    expect(store.visibleEvents(store.securityEventsStore.getSnapshot())).toHaveLength(50);
    bridge.invoke.mockImplementation(listing({ info: infoEvents(51), infoTotal: 51, threats: [{ id: 1, severity: 60, lastSeen: 10 }] }));
    await store.securityEventsStore.refresh();
    const hidden = store.securityEventsStore.getSnapshot();
    expect([hidden.showInfo, store.visibleEvents(hidden).length, store.visibleEvents(hidden, true).length]).toEqual([false, 1, 52]);
    // newest last sighting first
    expect(store.visibleEvents(hidden, true)[0].id).toBe(150);
    store.securityEventsStore.setShowInfo(true);
    await store.securityEventsStore.refresh();
    expect(store.securityEventsStore.getSnapshot().showInfo).toBe(true);
  });

  it("acknowledges each id above 0 once, and nothing for an id being muted", async () => {
    bridge.invoke.mockImplementation(listing({}));
    await store.securityEventsStore.acknowledge([3, 3, 0, -1]);
    expect(calls("acknowledge_security_events").map(([, args]) => args)).toEqual([{ ids: [3] }]);
    let release: (value: unknown) => void = () => undefined;
    bridge.invoke.mockImplementation(async (command: string) =>
      command === "set_security_events_muted" ? new Promise((resolve) => (release = resolve)) : JSON.stringify({}),
    );
    const muting = store.securityEventsStore.mute([8], true);
    expect([...store.securityEventsStore.getSnapshot().muting]).toEqual([8]);
    await store.securityEventsStore.acknowledge([8]);
    // a refresh while the mute runs would bring back the old state
    await store.securityEventsStore.refresh();
    expect(calls("acknowledge_security_events")).toHaveLength(1);
    expect(calls("list_security_events")).toHaveLength(1);
    release(JSON.stringify({ updated: 1 }));
    await muting;
    expect(calls("set_security_events_muted").map(([, args]) => args)).toEqual([{ ids: [8], muted: true }]);
    expect(calls("list_security_events")).toHaveLength(2);
    expect(store.securityEventsStore.getSnapshot().muting.size).toBe(0);
  });

  it("shows a failed mute's text after the refresh that follows it succeeds", async () => {
    bridge.invoke.mockImplementation(async (command: string) => {
      if (command === "set_security_events_muted") throw "Quillmarrow service is not connected.";
      return JSON.stringify({ threats: [{ id: 4, severity: 85 }] });
    });
    await store.securityEventsStore.mute([4], true);
    const snapshot = store.securityEventsStore.getSnapshot();
    expect([snapshot.error, snapshot.status, snapshot.threats.map((e) => e.id)]).toEqual(["Quillmarrow service is not connected.", "ready", [4]]);
  });

  it("keeps the lists of a failed refresh and drops a reply overtaken by a newer request", async () => {
    bridge.invoke.mockImplementation(listing({ threats: [{ id: 1, severity: 50 }] }));
    await store.securityEventsStore.refresh();
    let releaseOld: (value: unknown) => void = () => undefined;
    bridge.invoke.mockImplementationOnce(() => new Promise((resolve) => (releaseOld = resolve)));
    const old = store.securityEventsStore.refresh();
    bridge.invoke.mockImplementationOnce(listing({ threats: [{ id: 2, severity: 50 }] }));
    await store.securityEventsStore.refresh();
    releaseOld(JSON.stringify({ threats: [{ id: 9, severity: 50 }] }));
    await old;
    expect(store.securityEventsStore.getSnapshot().threats.map((e) => e.id)).toEqual([2]);
    bridge.invoke.mockImplementationOnce(async () => Promise.reject(new Error("pipe closed")));
    await store.securityEventsStore.refresh();
    const failed = store.securityEventsStore.getSnapshot();
    expect([failed.status, failed.error, failed.threats.map((e) => e.id)]).toEqual(["error", "pipe closed", [2]]);
  });

  it("refreshes once for a burst of events within 150 ms", async () => {
    vi.useFakeTimers();
    try {
      bridge.invoke.mockImplementation(listing({}));
      const stop = store.securityEventsStore.subscribe(() => undefined);
      await vi.advanceTimersByTimeAsync(0);
      const before = calls("list_security_events").length;
      for (let i = 0; i < 6; i++) {
        dispatchServiceEvent({ method: "security.events_changed", message: JSON.stringify({ events: [] }), serverTimeUnixMs: 1 });
        await vi.advanceTimersByTimeAsync(20);
      }
      expect(calls("list_security_events").length).toBe(before);
      await vi.advanceTimersByTimeAsync(40);
      expect(calls("list_security_events").length).toBe(before + 1);
      dispatchServiceEvent({ method: "security.events_changed", message: JSON.stringify({ events: [] }), serverTimeUnixMs: 1 });
      await vi.advanceTimersByTimeAsync(150);
      expect(calls("list_security_events").length).toBe(before + 2);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("derived counts and the page's lists", () => {
  const snapshot = (threats: Record<string, unknown>[], info: Record<string, unknown>[] = [], extra: Record<string, unknown> = {}) => ({
    ...store.securityEventsStore.getSnapshot(),
    threats: threats.map((w, i) => parseSecurityEvent({ id: i + 1, ...w })),
    info: info.map((w, i) => parseSecurityEvent({ id: 100 + i, severity: 10, ...w })),
    infoTotal: info.length,
    infoUnacknowledged: info.filter((w) => !w.acknowledged && !w.muted).length,
    showInfo: false,
    ...extra,
  });

  it("acknowledged threats still count as tracked, and a muted alert leaves the status green", () => {
    const s = snapshot([{ severity: 90, acknowledged: true }, { severity: 85, muted: true }, { severity: 50, acknowledged: true }], [{}, {}]);
    expect(store.trackedCounts(s)).toEqual({ high: 2, warning: 1, info: 2 });
    expect(store.totalTracked(s)).toBe(5);
    expect(store.heroState(s)).toBe("ok");
    expect(model.filterEvents(model.baseEvents(s, "muted"), "muted").map((e) => e.id)).toEqual([2]);
  });

  it("Needs review lists unreviewed informational events too, and Info forces the hidden ones in", () => {
    const s = snapshot([{ severity: 60, lastSeen: 5 }, { severity: 60, acknowledged: true, lastSeen: 4 }], [{ lastSeen: 3 }, { acknowledged: true, lastSeen: 2 }]);
    expect(model.baseEvents(s, null).map((e) => e.id)).toEqual([1, 2]);
    expect(model.filterEvents(model.baseEvents(s, "unacknowledged"), "unacknowledged").map((e) => e.id)).toEqual([1, 100]);
    expect(model.filterEvents(model.baseEvents(s, "info"), "info").map((e) => e.id)).toEqual([100, 101]);
    expect(model.infoTruncation({ ...s, infoTotal: 9 }, "info")).toEqual({ shown: 2, total: 9 });
    expect(model.infoTruncation({ ...s, infoTotal: 9 }, null)).toBeNull();
  });

  it("eight new devices and twenty other events give one group row and eleven single rows", () => {
    const events = Array.from({ length: 28 }, (_, i) =>
      parseSecurityEvent({ id: i + 1, category: i % 3 === 1 && i < 24 ? "newDevice" : "portScan", firstSeen: secondsAgo(600), lastSeen: secondsAgo(60) }),
    );
    expect(events.filter((e) => e.category === "newDevice")).toHaveLength(8);
    const rows = model.timelineRows(events, "24h", NOW);
    expect(rows).toHaveLength(12);
    expect(rows.filter((r) => r.group)).toHaveLength(1);
    expect(rows[1]).toMatchObject({ group: true });
    expect(rows[1].events).toHaveLength(8);
  });

  it("a bar starts at the window's edge for an older first sighting and is at least 0.8 % wide", () => {
    const old = parseSecurityEvent({ id: 1, category: "portScan", firstSeen: secondsAgo(3 * 86400), lastSeen: secondsAgo(3600) });
    const minute = parseSecurityEvent({ id: 2, category: "portScan", firstSeen: secondsAgo(7200), lastSeen: secondsAgo(7140) });
    const gone = parseSecurityEvent({ id: 3, category: "portScan", firstSeen: secondsAgo(9 * 86400), lastSeen: secondsAgo(8 * 86400) });
    const [first, second] = model.timelineRows([old, minute, gone], "24h", NOW);
    expect(first.bars[0].start).toBe(0);
    expect(first.bars[0].width).toBeCloseTo((23 / 24) * 100);
    expect(model.timelineRows([minute], "7d", NOW)[0].bars[0].width).toBe(0.8);
    expect(second.bars[0].width).toBe(0.8);
    expect(model.timelineRows([gone], "7d", NOW)).toEqual([]);
  });

  it.each([
    ["en", 30, "30 seconds ago"], ["en", 3599, "59 minutes ago"], ["en", 7300, "2 hours ago"], ["en", 86400, "yesterday"], ["en", 5 * 86400 + 100, "5 days ago"],
    ["de", 86400, "gestern"], ["de", 3 * 3600, "vor 3 Stunden"], ["ja", 86400, "昨日"], ["ja", 120, "2 分前"],
  ])("in %s, %i seconds ago reads %s", (locale, seconds, text) => {
    expect(model.relativeTimeText(locale, NOW - seconds * 1000, NOW)).toBe(text);
  });
});

describe("an unchanged list", () => {
  it("keeps the event objects that did not change, and the list itself when none did", async () => {
    const reply = { threats: [{ id: 1, severity: 50 }, { id: 2, severity: 60, routerEvidence: { fingerprint: "ab" } }] };
    bridge.invoke.mockImplementation(async () => JSON.stringify(reply));
    await store.securityEventsStore.refresh();
    const first = store.securityEventsStore.getSnapshot().threats;
    await store.securityEventsStore.refresh();
    expect(store.securityEventsStore.getSnapshot().threats).toBe(first);
    reply.threats[0].severity = 55;
    await store.securityEventsStore.refresh();
    const changed = store.securityEventsStore.getSnapshot().threats;
    expect(changed).not.toBe(first);
    expect([changed[0] === first[0], changed[1] === first[1], changed[0].severity]).toEqual([false, true, 55]);
  });
});
