// The service's blocked activity as a page-test world: event lists (flat and grouped,
// filtered by a few keys), the overview, event details and background patterns, kept in
// the page. Runs in the page before the frontend.
export function discardsWorld(options = {}) {
  const fake = window.__quillFake;
  for (const [key, value] of Object.entries(options.storage ?? {})) localStorage.setItem(key, value);
  // the history entry's state as the router keeps it, before the frontend starts
  if (options.state) history.replaceState({ usr: options.state, key: "start", idx: 0 }, "");
  const json = (value) => ({ ok: true, value: JSON.stringify(value) });
  const world = {
    events: options.events ?? [],
    groups: options.groups ?? null,
    overview: options.overview ?? null,
    overviewFailure: options.overviewFailure ?? "",
    details: options.details ?? {},
    patterns: options.patterns,
    patternFailure: options.patternFailure ?? "",
    hold: {},
    requests: [],
  };
  fake.discards = world;
  const matches = (event, request) =>
    (request.remoteAddr === undefined || event.remoteAddr === request.remoteAddr) &&
    (request.process === undefined || String(event.processPath ?? "").toLowerCase().includes(request.process.toLowerCase())) &&
    (request.direction === undefined || (event.direction === "outbound" ? 1 : 0) === request.direction) &&
    (request.protocol === undefined || event.protocol === request.protocol) &&
    (request.localPort === undefined || event.localPort === request.localPort);
  const answer = (request) => {
    const grouped = request.grouped === true;
    if (grouped) {
      const all = world.groups ?? world.events.filter((e) => matches(e, request)).map((event) => ({ event, eventCount: 1, packets: 1, firstSeen: event.time, lastSeen: event.time }));
      const offset = request.offset ?? 0;
      return json({ groups: all.slice(offset, offset + request.limit), matchedCount: all.length });
    }
    const all = world.events.filter((e) => matches(e, request) && (request.beforeId === undefined || e.id < request.beforeId));
    return json({ events: all.slice(0, request.limit), matchedCount: world.events.filter((e) => matches(e, request)).length });
  };
  Object.assign(fake.defaults, {
    list_discard_events: (args) => {
      const request = JSON.parse(args.requestJson);
      world.requests.push(request);
      const key = request.grouped ? "grouped" : "flat";
      // hold[key] = true holds the next reply until hold[key]() is called
      if (world.hold[key] === true) return new Promise((resolve) => { world.hold[key] = () => resolve(answer(request)); });
      return answer(request);
    },
    get_discard_overview: (args) => {
      if (world.overviewFailure) return { ok: false, error: world.overviewFailure };
      const request = JSON.parse(args.requestJson);
      const reply = () => json({ ...(world.overview ?? {}), windowSeconds: request.windowSeconds });
      if (world.hold.overview === true) return new Promise((resolve) => { world.hold.overview = () => resolve(reply()); });
      return reply();
    },
    get_discard_event_detail: (args) => {
      const detail = world.details[args.id];
      if (detail === "fail") return { ok: false, error: "discard event not found" };
      const event = world.events.find((e) => e.id === args.id) ?? (world.groups ?? []).map((g) => g.event).find((e) => e.id === args.id);
      return json({ event, filter: {}, ...(detail ?? {}) });
    },
    list_noise_patterns: () => (world.patterns === undefined ? json({}) : json({ patterns: world.patterns })),
    set_noise_pattern_enabled: (args) => {
      if (world.patternFailure) return { ok: false, error: world.patternFailure };
      const pattern = (world.patterns ?? []).find((p) => p.id === args.id);
      if (pattern) pattern.enabled = args.enabled;
      return json({ updated: pattern ? 1 : 0 });
    },
  });
}

// 2026-03-02T12:00:00Z, the page clock's start, in the service's seconds.
export const NOW_S = 1772452800;

/** A recorded discard, `ago` seconds before the page's start. */
export const discardEvent = (id, extra = {}) => ({
  id, time: NOW_S - 60 - id, direction: 0, zone: 0, layerKind: "inboundTransport", layerId: 13, addressFamily: 2, protocol: 6,
  localAddr: "192.168.1.20", remoteAddr: `192.168.1.${(id % 200) + 30}`, localPort: 445, remotePort: 50000 + (id % 1000),
  interfaceIndex: 7, discardModule: 1, discardReason: 4, processId: 0, processPath: "", appIdentityId: 0, ingestMode: 0,
  sampleWeight: 1, coalescedCount: 1, localPortService: "microsoft-ds", ...extra,
});

export const outboundEvent = (id, extra = {}) => discardEvent(id, {
  direction: 1, zone: 1, layerKind: "aleAuthConnect", layerId: 48, localPort: 51000, remoteAddr: "203.0.113.9", remotePort: 443,
  remotePortService: "https", processId: 4242, processPath: "C:\\Program Files\\Blocked Tool\\tool.exe", appIdentityId: 31, filterId: 88123,
  discardModule: 2, discardReason: 0, localPortService: "", ...extra,
});

/** An overview with a few entries in every section. */
export function sampleOverview(extra = {}) {
  const s = (x) => x;
  return {
    generatedAt: NOW_S - 5,
    totals: {
      events: 120, packets: 340, inbound: 300, outbound: 40, blockingRule: 60, background: 30, transportFailure: 230, unclassified: 20,
      metadataLoss: 0, distinctInboundApps: 1, distinctOutboundApps: 2, unattributedInboundPackets: 250, unattributedOutboundPackets: 0,
      distinctInboundSources: 3, distinctOutboundDestinations: 1, distinctInboundPorts: 4, distinctOutboundPorts: 1, distinctBlockingFilters: 2,
    },
    inboundApps: [{ direction: 0, appIdentityId: 5, processPath: "C:\\Windows\\System32\\svchost.exe", displayName: "Host Process", iconToken: "", events: 10, packets: 50, blockingPackets: 50, distinctRemotes: 2, distinctPorts: 1, firstSeen: NOW_S - 7200, lastSeen: NOW_S - 3900 }],
    outboundApps: [
      { direction: 1, appIdentityId: 31, processPath: "C:\\Program Files\\Blocked Tool\\tool.exe", displayName: "Blocked Tool", iconToken: "", events: 20, packets: 35, blockingPackets: 35, distinctRemotes: 1, distinctPorts: 1, firstSeen: NOW_S - 3600, lastSeen: NOW_S - 120 },
      { direction: 1, appIdentityId: 32, processPath: "C:\\Apps\\updater.exe", displayName: "", iconToken: "", events: 2, packets: 5, blockingPackets: 0, distinctRemotes: 1, distinctPorts: 1, firstSeen: NOW_S - 600, lastSeen: NOW_S - 30 },
    ],
    inboundSources: [
      { direction: 0, ip: "192.168.1.66", zone: 0, deviceId: 3, deviceName: "Living room TV", dnsName: "", events: 60, packets: 200, blockingPackets: 10, backgroundPackets: 30, distinctPorts: 12, firstSeen: NOW_S - 5000, lastSeen: NOW_S - 100 },
      { direction: 0, ip: "192.168.1.70", zone: 0, deviceId: 0, deviceName: "", dnsName: "nas.lan", events: 20, packets: 60, blockingPackets: 0, backgroundPackets: 0, distinctPorts: 2, firstSeen: NOW_S - 5000, lastSeen: NOW_S - 100 },
      { direction: 0, ip: "198.51.100.4", zone: 1, deviceId: 0, deviceName: "", dnsName: "", events: 5, packets: 40, blockingPackets: 0, backgroundPackets: 0, distinctPorts: 1, firstSeen: NOW_S - 5000, lastSeen: NOW_S - 100 },
    ],
    outboundDestinations: [{ direction: 1, ip: "203.0.113.9", zone: 1, deviceId: 0, deviceName: "", dnsName: "telemetry.example", events: 20, packets: 35, blockingPackets: 35, backgroundPackets: 0, distinctPorts: 1, firstSeen: NOW_S - 3600, lastSeen: NOW_S - 120 }],
    inboundPorts: [
      { direction: 0, protocol: 6, port: 445, service: "microsoft-ds", events: 40, packets: 150, blockingPackets: 0, backgroundPackets: 0, distinctPeers: 3, firstSeen: NOW_S - 5000, lastSeen: NOW_S - 100 },
      { direction: 0, protocol: 6, port: 22, service: "ssh", events: 20, packets: 50, blockingPackets: 10, backgroundPackets: 0, distinctPeers: 1, firstSeen: NOW_S - 5000, lastSeen: NOW_S - 100 },
      { direction: 0, protocol: 17, port: 1900, service: "ssdp", events: 30, packets: 30, blockingPackets: 0, backgroundPackets: 30, distinctPeers: 2, firstSeen: NOW_S - 5000, lastSeen: NOW_S - 100 },
      { direction: 0, protocol: 6, port: 8080, service: "", events: 5, packets: 10, blockingPackets: 0, backgroundPackets: 0, distinctPeers: 1, firstSeen: NOW_S - 5000, lastSeen: NOW_S - 100 },
    ],
    outboundPorts: [{ direction: 1, protocol: 6, port: 443, service: "https", events: 20, packets: 35, blockingPackets: 35, backgroundPackets: 0, distinctPeers: 1, firstSeen: NOW_S - 3600, lastSeen: NOW_S - 120 }],
    icmpActivity: [{ direction: 0, protocol: 1, type: 8, events: 5, packets: 9, distinctPeers: 2, lastSeen: NOW_S - 300 }],
    blockingFilters: [
      { filterSnapshotId: "", filter: { filterId: 88123, resolved: true, status: "installed", filterName: "Quillmarrow block tool.exe", providerName: "Quillmarrow", attribution: "quillMarrow" },
        recordedAttribution: { filterId: 88123, appId: 31, decision: "deny", purpose: "appPolicy" }, events: 20, packets: 35, firstSeen: NOW_S - 3600, lastSeen: NOW_S - 120, runtimeFilterIds: 3 },
      { filterSnapshotId: "snap-7", filter: { filterId: 70001, resolved: false, status: "notFound" }, historicalFilter: { filterId: 70001, resolved: true, status: "installed", filterName: "Core Networking - Block", providerName: "Windows Defender Firewall", attribution: "windowsFirewall" },
        events: 10, packets: 25, firstSeen: NOW_S - 3600, lastSeen: NOW_S - 600, runtimeFilterIds: 1 },
    ],
    captureLosses: [],
    inspection: { patterns: [{ patternId: 1, key: "ssdp", label: "SSDP discovery", events: 30, packets: 30, lastSeen: NOW_S - 100 }], pendingEvents: 0 },
    ...s(extra),
  };
}
