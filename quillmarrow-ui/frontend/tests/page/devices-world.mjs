// The service's local devices and router monitoring as a page-test world, kept in the
// page: lists, scans, identification passes, clean-up, details and router requests.
export function devicesWorld(options = {}) {
  const fake = window.__quillFake;
  const json = (value) => ({ ok: true, value: JSON.stringify(value) });
  const world = {
    devices: options.devices ?? [],
    staleDescriptiveCount: options.staleDescriptiveCount ?? 0,
    composePending: false,
    lastScan: options.lastScan ?? null,
    details: options.details ?? {},
    recent: options.recent ?? null,
    router: options.router ?? { settings: { enabled: true, ports: [] }, routers: [], rememberedRouters: [], keys: [], endpoints: [], nextOffset: -1 },
    hold: {},
    failures: options.failures ?? {},
    forgotten: [],
  };
  fake.devices = world;
  // a held command answers when the test calls world.hold[command]()
  const held = (command, reply) => {
    if (world.hold[command] !== true) return reply();
    return new Promise((resolve) => { world.hold[command] = () => { world.hold[command] = null; resolve(reply()); }; });
  };
  const failure = (command) => (world.failures[command] ? { ok: false, error: world.failures[command] } : null);
  // router events for the security page, each detail being the event alone
  if (options.threats) {
    fake.threats = options.threats;
    fake.defaults.get_security_event_detail = (args) => json({ event: options.threats.find((e) => e.id === args.id) });
  }
  Object.assign(fake.defaults, {
    list_local_devices: () => held("list_local_devices", () => failure("list_local_devices") ?? json({
      devices: world.devices, totalCount: world.devices.length, staleDescriptiveCount: world.staleDescriptiveCount,
      composePending: world.composePending, lastScan: world.lastScan,
    })),
    list_recent_endpoints: () => held("list_recent_endpoints", () => failure("list_recent_endpoints") ?? json(world.recent ?? { endpoints: [], totalCount: 0 })),
    compose_local_devices: () => held("compose_local_devices", () => failure("compose_local_devices") ?? json({ queued: true })),
    prune_local_devices: () => held("prune_local_devices", () => failure("prune_local_devices") ?? json(options.prune ?? { devicesMerged: 0, devicesDeleted: 0 })),
    try_hard_local_device_discovery: () => held("try_hard_local_device_discovery", () => failure("try_hard_local_device_discovery") ?? json({ started: true })),
    get_local_device_detail: (args) => held(`detail${args.id}`, () => {
      const detail = world.details[args.id];
      if (detail) return json(detail);
      const device = world.devices.find((d) => d.id === args.id);
      return device ? json({ device }) : { ok: false, error: "local device not found" };
    }),
    router_request: (args) => {
      const request = JSON.parse(args.requestJson);
      if (args.operation === "status") return failure("router_status") ?? json(world.router);
      if (args.operation === "forget") {
        if (world.failures.forget === request.mac) return { ok: false, error: "Review the observed key change before forgetting this router." };
        world.forgotten.push(request.mac);
        world.router.keys = world.router.keys.filter((k) => k.mac !== request.mac);
        world.router.rememberedRouters = world.router.rememberedRouters.filter((r) => r.mac !== request.mac);
        return json({});
      }
      return json({});
    },
  });
}

// 2026-03-02T12:00:00Z, the page clock's start, in the service's seconds.
export const NOW_S = 1772452800;

/** A local device as the service lists it. */
export const localDevice = (id, extra = {}) => ({
  id, firstSeen: NOW_S - 10 * 86400, lastSeen: NOW_S - 120, confidenceScore: 80, status: "active", isOnline: true,
  displayName: `Device ${id}`, bestName: "", bestType: "computer", bestVendor: "", bestManufacturer: "", bestModel: "",
  ip: `192.168.1.${10 + (id % 200)}`, mac: `02:00:00:00:${String(Math.floor(id / 256) % 256).padStart(2, "0")}:${(id % 256).toString(16).padStart(2, "0")}`,
  macVendor: "", macLocallyAdministered: false, primaryInterfaceIndex: 3, isGateway: false, isRouter: false, ipCount: 1, serviceCount: 0, ...extra,
});

/** A remembered router's name that is markup. */
export const ROUTER_MARKUP = "<b onmouseover=alert(1)>Evil</b>";
/** A remembered SSH key of the router with that MAC. */
export const routerKey = (id, mac, extra = {}) => ({
  id, mac, protocol: "ssh", port: 22, keyType: "ssh-ed25519", fingerprint: `SHA256:remembered${id}`, lastObserved: `SHA256:remembered${id}`,
  revision: 2, firstSeen: NOW_S - 86400, lastSeen: NOW_S - 600, address: "192.168.1.1", certificate: "", ...extra,
});
/** A checked SSH service of the router with that MAC, its last check verified unless `last` says otherwise. */
export const sshEndpoint = (mac, last, extra = {}) => ({
  key: `${mac}-ssh`, mac, protocol: "ssh", port: 22, family: 4, address: "192.168.1.1", scopeId: "", deviceId: 0, deviceName: "", active: true,
  last: { time: NOW_S - 60, outcome: "verified", fingerprint: "SHA256:remembered1", keyType: "ssh-ed25519", detail: "", ...last }, ...extra,
});

/**
 * Router monitoring with a live router whose SSH key changed as expected, a remembered one with an
 * expired TLS certificate, one named in markup and a key whose MAC has no router.
 */
export const routerWorld = (extra = {}) => ({
  router: {
    settings: { enabled: true, ports: [{ protocol: "ssh", port: 22 }] },
    routers: [{ mac: "aa:00:00:00:00:01", deviceId: 0, deviceName: "Home router", addresses: ["192.168.1.1"] }],
    rememberedRouters: [
      { mac: "aa:00:00:00:00:01", deviceId: 0, deviceName: "Home router", addresses: ["192.168.1.1"], firstSeen: NOW_S - 86400, lastSeen: NOW_S - 60, notifyMacChanges: true },
      { mac: "bb:00:00:00:00:02", deviceId: 0, deviceName: "Office", addresses: ["10.0.0.1"], firstSeen: NOW_S - 900_000, lastSeen: NOW_S - 800_000, notifyMacChanges: false },
      { mac: "cc:00:00:00:00:03", deviceId: 0, deviceName: ROUTER_MARKUP, addresses: ["10.1.0.1"], firstSeen: NOW_S - 900_000, lastSeen: NOW_S - 700_000, notifyMacChanges: false },
    ],
    keys: [
      routerKey(1, "aa:00:00:00:00:01", { lastObserved: "SHA256:changed" }),
      routerKey(2, "bb:00:00:00:00:02", { protocol: "tls", port: 443, keyType: "ecdsa", certificate: JSON.stringify({ certificateFingerprint: "C".repeat(200_000), timeValid: false }) }),
      routerKey(3, "dd:00:00:00:00:04", { certificate: "{broken", lastSeen: NOW_S - 500_000 }),
    ],
    endpoints: [sshEndpoint("aa:00:00:00:00:01", { fingerprint: "SHA256:changed" }), sshEndpoint("ee:00:00:00:00:05", {})],
    disabledTypes: [], eligible: 1, pending: 0, unconfirmed: 0, suspended: false, stabilizing: false, limitation: "", nextOffset: -1,
    ...extra,
  },
});
