// Page-test stand-in for the desktop program: a QWebChannel peer on
// window.qt.webChannelTransport with one "bridge" object shaped like quillui's
// (invoke answered later by the signal settled, events on uiEvent). Tests script
// it through window.__quillFake; it is injected by the page tests only.
(() => {
  const OBJECT = "bridge";
  const METHODS = ["invoke", "log"];
  const SETTLED_SIGNAL = 5;
  const EVENT_SIGNAL = 6;
  const fake = {
    calls: [],
    logs: [],
    handlers: {},
    connected: true,
  };
  const reply = (value) => ({ ok: true, value });
  const json = (value) => reply(JSON.stringify(value));

  fake.qmov = function qmov({ first = 0, count = 0, chart = true, replace = false, rates = [0, 0, 0, 0], series, serverMs = 0 } = {}) {
    const length = 80 + count * 32;
    const view = new DataView(new ArrayBuffer(length));
    [0x51, 0x4d, 0x4f, 0x56].forEach((b, i) => view.setUint8(i, b));
    view.setUint16(4, 1, true);
    view.setUint16(8, 80, true);
    view.setUint16(10, 4, true);
    view.setUint32(12, length, true);
    view.setUint32(16, (chart ? 1 : 0) | (replace ? 2 : 0), true);
    view.setUint32(20, count, true);
    view.setUint32(24, 1, true);
    view.setBigUint64(32, BigInt(serverMs), true);
    view.setBigUint64(40, BigInt(first), true);
    rates.forEach((r, i) => view.setBigUint64(48 + i * 8, BigInt(r), true));
    for (let s = 0; s < 4; s++) for (let i = 0; i < count; i++) {
      const v = series ? series(s, i) : (s + 1) * 1000 + i;
      view.setBigUint64(80 + (s * count + i) * 8, BigInt(v), true);
    }
    let binary = "";
    const bytes = new Uint8Array(view.buffer);
    for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return { ok: true, value: { base64: btoa(binary) } };
  };

  // An application icon of the requested size: an amber square with a teal diamond.
  fake.iconColour = [0xf5, 0x9e, 0x0b];
  fake.appIcon = function appIcon(size) {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = size;
    const context = canvas.getContext("2d");
    context.fillStyle = `rgb(${fake.iconColour.join(",")})`;
    context.fillRect(0, 0, size, size);
    context.fillStyle = "#0f766e";
    context.beginPath();
    context.moveTo(size / 2, size * 0.2);
    context.lineTo(size * 0.8, size / 2);
    context.lineTo(size / 2, size * 0.8);
    context.lineTo(size * 0.2, size / 2);
    context.fill();
    return canvas.toDataURL("image/png");
  };

  fake.liveCursor = 0;
  fake.defaults = {
    get_service_connection_state: () => reply({ connected: fake.connected, status: fake.connected ? "connected" : "reconnecting", errorMessage: "" }),
    list_pending_firewall_requests: () => json({ requests: fake.pending ?? [] }),
    get_firewall_approvals: () => json({ enabled: true }),
    get_emergency_stop: () => json({ active: false, configured: false, available: true }),
    set_emergency_stop: (args) => json({ active: args.enabled, configured: args.enabled, available: true }),
    list_security_events: () => json({ threats: fake.threats ?? [], info: [], infoUnacknowledged: fake.infoUnacknowledged ?? 0 }),
    get_new_apps: () => json({ appIds: fake.newApps ?? [] }),
    get_user_format_locale: () => reply(null),
    set_tray_labels: () => reply(null),
    set_tray_security_count: () => reply(null),
    show_windows_notification: () => reply(null),
    remove_windows_notification: () => reply(null),
    get_traffic_stats: (args) => {
      const request = JSON.parse(args.requestJson);
      if (request.period === "hour") return json({ stats: { receivedBytes: 4096, sentBytes: 2048, apps: fake.liveApps ?? [] } });
      return json({ stats: { receivedBytes: request.zone === "internet" ? 5 * 1024 ** 3 : 300 * 1024 ** 2, sentBytes: 700 * 1024 ** 2 } });
    },
    get_overview_traffic_snapshot: (args) => {
      const now = Math.floor(Date.now() / 1000);
      if (args.afterBucketSecond === 0) return fake.qmov({ first: now - 59, count: 60, replace: true, rates: [1200, 800, 2500000, 400000], serverMs: now * 1000 });
      const first = args.afterBucketSecond + 1;
      const count = Math.max(0, now - args.afterBucketSecond);
      return fake.qmov({ first: count ? first : 0, count, rates: [1300, 900, 2600000, 410000], serverMs: now * 1000 });
    },
    resolve_firewall_request: (args) => {
      fake.pending = (fake.pending ?? []).filter((r) => r.appIdentityId !== args.appIdentityId);
      return json({ resolved: 1, pendingCount: fake.pending.length });
    },
    // a healthy computer with nothing listening and no router found, read at the page's time
    get_security_overview: () => json({
      checkedAt: Math.floor(Date.now() / 1000), driverAvailable: true, firewallEnabled: true, trafficStopped: false, portScanEnabled: true,
      serviceDetectionEnabled: true, discardTelemetryEnabled: true, historyEnabled: true, liveComplete: true, unattributedConnections: 0,
      liveError: "", historyError: "", historySince: 0, historyCheckedAt: 0, historyTotal: 0, endpoints: [], contacts: [],
    }),
    router_request: (args) => (args.operation === "status"
      ? json({ settings: { enabled: true, ports: [] }, routers: [], rememberedRouters: [], keys: [], endpoints: [], disabledTypes: [], unconfirmed: 0, suspended: false, limitation: "", nextOffset: -1 })
      : json({})),
    get_app_icon_data_url: (args) => reply(fake.appIcon(args.size)),
    get_app_detail: () => json({}),
    refresh_one_app: () => json({}),
  };

  const listeners = { onmessage: null };
  const send = (message) => queueMicrotask(() => listeners.onmessage && listeners.onmessage({ data: JSON.stringify(message) }));

  fake.emit = (name, payload) => send({ type: 1, object: OBJECT, signal: EVENT_SIGNAL, args: [name, JSON.stringify(payload ?? null)] });
  // What the web engine does when the window is minimised (hidden) or restored.
  fake.setHidden = (hidden) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
  };
  fake.count = (command) => fake.calls.filter((c) => c.command === command).length;

  async function runInvoke(command, argsJson) {
    const args = JSON.parse(argsJson);
    fake.calls.push({ command, args, at: Date.now() });
    const handler = fake.handlers[command] ?? fake.defaults[command];
    if (!handler) return { ok: false, error: `No fake for ${command}` };
    try {
      return await handler(args);
    } catch (error) {
      return { ok: false, error: String(error && error.message ? error.message : error) };
    }
  }

  const transport = {
    send(text) {
      const message = JSON.parse(text);
      if (message.type === 3) {
        send({
          type: 10,
          id: message.id,
          data: {
            [OBJECT]: {
              methods: METHODS.map((name, i) => [name, i + 1]),
              signals: [["settled", SETTLED_SIGNAL], ["uiEvent", EVENT_SIGNAL]],
              properties: [],
              enums: {},
            },
          },
        });
      } else if (message.type === 6) {
        const name = METHODS[message.method - 1];
        if (name === "invoke") {
          const [callId, command, argsJson] = message.args;
          runInvoke(command, argsJson).then((r) =>
            send({ type: 1, object: OBJECT, signal: SETTLED_SIGNAL, args: [callId, r.ok, JSON.stringify(r.ok ? r.value : r.error)] }),
          );
        } else if (name === "log") fake.logs.push(message.args);
        send({ type: 10, id: message.id, data: null });
      }
    },
    set onmessage(handler) {
      listeners.onmessage = handler;
    },
    get onmessage() {
      return listeners.onmessage;
    },
  };
  window.qt = { webChannelTransport: transport };
  window.__quillFake = fake;
})();
