// The service's security events as a page-test world: lists, acknowledges, mutes, details
// and analyses over one set of events kept in the page. Runs in the page before the frontend.
export function securityWorld(options = {}) {
  const fake = window.__quillFake;
  const json = (value) => ({ ok: true, value: JSON.stringify(value) });
  const world = {
    threats: options.threats ?? [],
    info: options.info ?? [],
    infoTotal: options.infoTotal,
    details: options.details ?? {},
    detection: options.detection ?? null,
    holdDetail: {},
  };
  fake.security = world;
  const all = () => [...world.threats, ...world.info];
  const open = (e) => e.acknowledged !== true && e.muted !== true;
  const change = (ids, apply) => {
    let changed = 0;
    for (const e of all()) if (ids.includes(e.id)) { apply(e); changed++; }
    return changed;
  };
  Object.assign(fake.defaults, {
    list_security_events: () =>
      options.listFailure
        ? { ok: false, error: options.listFailure }
        : json({
          threats: world.threats,
          info: world.info,
          infoTotal: world.infoTotal ?? world.info.length,
          infoUnacknowledged: world.info.filter(open).length,
          unacknowledgedIds: all().filter(open).map((e) => e.id),
        }),
    acknowledge_security_events: (args) => json({ acknowledged: change(args.ids, (e) => { e.acknowledged = true; }) }),
    set_security_events_muted: (args) =>
      options.muteFailure ? { ok: false, error: options.muteFailure } : json({ updated: change(args.ids, (e) => { e.muted = args.muted; }) }),
    get_security_event_detail: (args) => {
      const reply = () => {
        const detail = world.details[args.id];
        if (detail !== undefined) return typeof detail === "string" ? { ok: true, value: detail } : json(detail);
        const event = all().find((e) => e.id === args.id);
        return event ? json({ event }) : { ok: false, error: "security event not found" };
      };
      if (world.holdDetail[args.id]) return new Promise((resolve) => { world.holdDetail[args.id] = () => resolve(reply()); });
      return reply();
    },
    analyze_security_event: (args) => json({ eventId: args.id, analysisStatus: 1, analyzedAt: 1772452800, analysis: options.analysis ?? {} }),
  });
  if (world.detection) {
    Object.assign(fake.defaults, {
      get_security_detection: () => json(world.detection),
      set_security_detection: (args) => {
        const { servicePolicies, ...values } = JSON.parse(args.requestJson);
        world.detection = { ...world.detection, values, servicePolicies };
        return json(world.detection);
      },
    });
  }
}

// 2026-03-02T12:00:00Z, the page clock's start, in the service's seconds.
export const NOW_S = 1772452800;

/** A security event as the service lists it, seen `ago` seconds before the page's start. */
export const securityEvent = (id, extra = {}) => ({
  id, category: "portScan", severity: 60, firstSeen: NOW_S - 900, lastSeen: NOW_S - 120, occurrences: 1, ip: `192.168.1.${id % 250}`,
  mac: "", sourceName: "", detail: `Ports probed by event ${id}`, acknowledged: false, muted: false, ...extra,
});

/** Detection settings with the two given watched services. */
export function detectionSettings(policies) {
  const preset = { tcpProbeDistinctPorts: 6, tcpProbeWindowSeconds: 30, tcpScanDistinctPorts: 15, tcpScanWindowSeconds: 60, udpScanDistinctPorts: 25,
    udpScanWindowSeconds: 90, sensitiveTcpDistinctPorts: 3, sensitiveTcpAttempts: 5, sensitiveUdpAttempts: 20, sensitivePortWindowSeconds: 300 };
  const range = (min, max) => ({ min, max });
  return {
    preset: "medium",
    values: { ...preset, portScanDetectionEnabled: true, sensitiveServiceDetectionEnabled: false },
    presets: { low: preset, medium: preset, high: preset },
    serviceThresholds: { sensitiveTcpDistinctPorts: 3, sensitiveTcpAttempts: 5, sensitiveUdpAttempts: 20, sensitivePortWindowSeconds: 300, sensitiveWarningMultiplier: 8 },
    servicePolicies: policies,
    limits: { tcpDistinctPorts: range(3, 1000), udpDistinctPorts: range(10, 1000), sensitiveTcpDistinctPorts: range(2, 12), tcpAttempts: range(3, 1000),
      udpAttempts: range(10, 1000), windowSeconds: range(10, 1800), servicePort: range(1, 65535), serviceNameMaxLength: 64, customServiceMaxCount: 128 },
  };
}
