// The Overview's security sources as a page-test world: this computer's reading, the
// router monitoring status, the detection settings and the app records, kept in the page.
// A held command answers when the test calls world.release[command]().
export function overviewSecurityWorld(options = {}) {
  const fake = window.__quillFake;
  const json = (value) => ({ ok: true, value: JSON.stringify(value) });
  const seconds = () => Math.floor(Date.now() / 1000);
  const world = {
    computer: options.computer ?? {},
    // a fixed reading time, else the page's time of each request
    checkedAt: options.checkedAt,
    router: options.router ?? null,
    detection: options.detection ?? null,
    apps: options.apps ?? {},
    hold: {},
    release: {},
    failures: options.failures ?? {},
  };
  fake.overview = world;
  const answer = (command, reply) => {
    if (world.failures[command]) return { ok: false, error: world.failures[command] };
    if (!world.hold[command]) return reply();
    return new Promise((resolve) => {
      const queue = (world.release[command] ??= []);
      queue.push(() => resolve(reply()));
    });
  };
  if (options.threats) fake.threats = options.threats;
  if (options.pending) fake.pending = options.pending;
  Object.assign(fake.defaults, {
    get_security_overview: () => answer("get_security_overview", () => json({
      checkedAt: world.checkedAt ?? seconds(), driverAvailable: true, firewallEnabled: true, trafficStopped: false, portScanEnabled: true,
      serviceDetectionEnabled: true, discardTelemetryEnabled: true, historyEnabled: true, liveComplete: true, unattributedConnections: 0,
      liveError: "", historyError: "", historySince: 0, historyCheckedAt: 0, historyTotal: 0, endpoints: [], contacts: [], ...world.computer,
    })),
    router_request: (args) => answer("router_request", () => {
      if (args.operation === "status") return json(world.router ?? { settings: { enabled: true, ports: [] }, routers: [], rememberedRouters: [], keys: [], endpoints: [], disabledTypes: [], nextOffset: -1 });
      return world.actionFailure ? { ok: false, error: world.actionFailure } : json({});
    }),
  });
  // the realtime world answers app records as a handler; these are the Overview's
  fake.handlers.get_realtime_metadata = (args) => answer("get_realtime_metadata", () => json({ apps: args.appIds.map((id) => world.apps[id]).filter(Boolean) }));
  if (world.detection) fake.defaults.get_security_detection = () => answer("get_security_detection", () => json(world.detection));
}

// 2026-03-02T12:00:00Z, the page clock's start, in the service's seconds.
export const NOW_S = 1772452800;

/** A TCP endpoint or contact as the service lists it. */
export const observation = (localPort, extra = {}) => ({
  state: "listening", loopback: false, family: 4, localPort, localAddress: "0.0.0.0", remoteAddress: "", remotePort: 0, scopeId: 0,
  processId: 400 + (localPort % 100), appId: 9, appIdentityId: 19, appName: "Server", appPath: "C:\\Apps\\server.exe", lastSeen: NOW_S, ...extra,
});

/** A router status with one gateway whose SSH key was checked `ago` seconds before the page's start and matches. */
export const routerStatus = ({ ago = 60, deviceName = "Home router", deviceId = 0, extra = {} } = {}) => ({
  settings: { enabled: true, ports: [{ protocol: "ssh", port: 22 }] },
  routers: [{ mac: "aa:00:00:00:00:01", deviceId, deviceName, addresses: ["192.168.1.1"] }],
  rememberedRouters: [],
  keys: [{ id: 1, mac: "aa:00:00:00:00:01", protocol: "ssh", port: 22, keyType: "ssh-ed25519", fingerprint: "SHA256:one", lastObserved: "SHA256:one", revision: 1, firstSeen: NOW_S - 86400, lastSeen: NOW_S - ago, address: "192.168.1.1", certificate: "" }],
  endpoints: [{
    key: "aa-ssh", mac: "aa:00:00:00:00:01", protocol: "ssh", port: 22, family: 4, address: "192.168.1.1", scopeId: "", deviceId, deviceName, active: true,
    last: { time: NOW_S - ago, outcome: "verified", fingerprint: "SHA256:one", keyType: "ssh-ed25519", detail: "" },
  }],
  disabledTypes: [], eligible: 1, pending: 0, unconfirmed: 0, suspended: false, stabilizing: false, limitation: "", nextOffset: -1,
  ...extra,
});
