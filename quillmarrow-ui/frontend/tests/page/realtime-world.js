// Page-test stand-in for the service's realtime traffic: apps with connections, encoded
// as QMRT snapshots, with metadata, address names, charts and firewall changes.
// Tests script it through window.__quillFake.realtime; loaded by the page tests only.
(() => {
  const fake = window.__quillFake;
  const FILETIME_OFFSET = 11644473600000n;
  const fileTime = (ms) => (ms > 0 ? (BigInt(Math.floor(ms)) + FILETIME_OFFSET) * 10000n : 0n);
  const bytesOf = (address) => {
    if (!address) return [0, new Array(16).fill(0)];
    if (address.includes(":")) {
      const [head, tail] = address.split("::");
      const parts = (s) => (s ? s.split(":").map((h) => parseInt(h, 16)) : []);
      const a = parts(head);
      const b = tail === undefined ? [] : parts(tail);
      const groups = [...a, ...new Array(8 - a.length - b.length).fill(0), ...b];
      return [6, groups.flatMap((g) => [g >> 8, g & 255])];
    }
    return [4, [...address.split(".").map(Number), ...new Array(12).fill(0)]];
  };

  const world = {
    session: 7n,
    resetGeneration: 1n,
    resetAt: Date.parse("2026-03-02T08:00:00Z"),
    apps: [],
    connections: [],
    names: {},
    chartEnabled: true,
    portServices: { "6/443": { name: "https", description: "http protocol over TLS/SSL", transport: "tcp" } },
    rowsOverride: null,
  };
  fake.realtime = world;

  world.encode = function encode(rows, { kind, zone, rowCount }) {
    const count = rowCount ?? rows.length;
    const view = new DataView(new ArrayBuffer(80 + count * 168));
    [0x51, 0x4d, 0x52, 0x54].forEach((b, i) => view.setUint8(i, b));
    view.setUint32(4, 1, true);
    view.setUint32(8, 80, true);
    view.setUint32(12, 168, true);
    view.setUint32(16, count, true);
    view.setUint32(20, count, true);
    view.setUint32(28, kind, true);
    view.setBigUint64(40, world.session, true);
    view.setBigUint64(48, world.resetGeneration, true);
    view.setBigUint64(56, fileTime(world.resetAt), true);
    view.setBigUint64(64, fileTime(Date.now()), true);
    view.setUint32(72, zone, true);
    rows.forEach((row, r) => {
      const o = 80 + r * 168;
      view.setBigUint64(o, BigInt(row.appIdentityId), true);
      view.setBigUint64(o + 8, BigInt(row.appId), true);
      view.setBigUint64(o + 16, BigInt(row.id), true);
      const flags = (row.flags ?? 0) | (row.rateIn > 0 ? 0x100 : 0) | (row.rateOut > 0 ? 0x200 : 0);
      view.setUint32(o + 28, flags, true);
      view.setUint32(o + 32, row.connectionCount ?? 1, true);
      view.setUint32(o + 36, row.processId ?? 0, true);
      view.setUint32(o + 40, row.kind ?? 0, true);
      view.setUint32(o + 44, row.direction ?? 1, true);
      view.setUint32(o + 48, row.protocol ?? 0, true);
      const [family, local] = bytesOf(row.localAddress);
      const [, remote] = bytesOf(row.remoteAddress);
      view.setUint32(o + 52, family, true);
      view.setUint32(o + 56, row.localPort ?? 0, true);
      view.setUint32(o + 60, row.remotePort ?? 0, true);
      local.forEach((b, i) => view.setUint8(o + 64 + i, b));
      remote.forEach((b, i) => view.setUint8(o + 80 + i, b));
      view.setBigUint64(o + 96, BigInt(row.totalIn ?? 0), true);
      view.setBigUint64(o + 104, BigInt(row.totalOut ?? 0), true);
      view.setBigUint64(o + 112, BigInt(row.rateIn ?? 0), true);
      view.setBigUint64(o + 120, BigInt(row.rateOut ?? 0), true);
      view.setBigUint64(o + 144, fileTime(row.lastActivityAt ?? 0), true);
      view.setBigUint64(o + 160, fileTime(row.createdAt ?? 0), true);
    });
    let binary = "";
    const bytes = new Uint8Array(view.buffer);
    for (let i = 0; i < bytes.length; i += 8192) binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return { ok: true, value: { base64: btoa(binary) } };
  };

  const inZone = (conn, zone) => zone === 2 || (conn.zone ?? 1) === zone;
  const sum = (list, field) => list.reduce((n, c) => n + (c[field] ?? 0), 0);

  function appRows(zone) {
    return world.apps.map((app) => {
      const conns = world.connections.filter((c) => c.appIdentityId === app.appIdentityId && inZone(c, zone));
      return {
        id: app.appIdentityId, appIdentityId: app.appIdentityId, appId: app.appId, connectionCount: app.connectionCount ?? conns.length,
        processId: app.processId ?? 0, rateIn: app.rateIn ?? sum(conns, "rateIn"), rateOut: app.rateOut ?? sum(conns, "rateOut"),
        totalIn: app.totalIn ?? sum(conns, "totalIn"), totalOut: app.totalOut ?? sum(conns, "totalOut"),
      };
    });
  }

  function summaryRows(zone) {
    const of = (z) => world.connections.filter((c) => inZone(c, z) && inZone(c, zone));
    return [
      [0, 2], [2, 1], [1, 0],
    ].map(([raw, z]) => {
      const conns = of(z);
      return { id: raw, appIdentityId: 0, appId: 0, connectionCount: conns.length, rateIn: sum(conns, "rateIn"), rateOut: sum(conns, "rateOut"), totalIn: sum(conns, "totalIn"), totalOut: sum(conns, "totalOut") };
    });
  }

  const json = (value) => ({ ok: true, value: JSON.stringify(value) });
  const appRecord = (app) => ({
    appId: app.appId, appIdentityId: app.appIdentityId, displayName: app.name, name: app.name, path: app.path ?? `C:\\Apps\\${app.name}.exe`,
    appType: app.appType ?? "win32", signatureStatus: app.signatureStatus ?? "valid", companyName: app.companyName ?? "",
    iconToken: "", executableExists: true, firewallPolicy: app.firewallPolicy ?? { incoming: "ask", outgoing: "ask", hasRule: true, userEditable: true },
  });

  Object.assign(fake.handlers, {
    get_realtime_snapshot(args) {
      if (world.snapshotError) return { ok: false, error: world.snapshotError };
      if (world.hold) return new Promise(() => undefined);
      if (world.rowsOverride) return world.encode(world.rowsOverride.rows, world.rowsOverride);
      if (!args.connections) return world.encode([...summaryRows(args.zone), ...appRows(args.zone)], { kind: 2, zone: args.zone });
      let rows = world.connections.filter((c) => inZone(c, args.zone) && (args.appIdentityId === 0 || c.appIdentityId === args.appIdentityId));
      if (args.latest > 0) rows = rows.slice(0, args.latest);
      return world.encode(rows, { kind: 4, zone: args.zone });
    },
    get_realtime_metadata(args) {
      return json({ apps: world.apps.filter((a) => args.appIds.includes(a.appId)).map(appRecord) });
    },
    get_app_detail(args) {
      const app = world.apps.find((a) => a.appId === args.appId);
      return json(app ? appRecord(app) : {});
    },
    refresh_one_app(args) {
      const app = world.apps.find((a) => a.appId === args.appId);
      return json(app ? appRecord(app) : {});
    },
    set_app_firewall_policy(args) {
      const app = world.apps.find((a) => a.appId === args.appId);
      if (world.policyError) return { ok: false, error: world.policyError };
      app.firewallPolicy = { incoming: args.incoming, outgoing: args.outgoing, hasRule: true, userEditable: true };
      return json(appRecord(app));
    },
    lookup_ip_names(args) {
      if (world.namesReply) return world.namesReply(args);
      return json({ items: args.items.map((item) => ({ ip: item.ip, names: world.names[item.ip] ?? [] })) });
    },
    get_realtime_chart() {
      const now = Math.floor(Date.now() / 1000);
      return fake.qmov({ first: now - 29, count: 30, replace: true, series: (s, i) => (s + 1) * 1000 + i * 50, serverMs: now * 1000 });
    },
    get_realtime_port_service(args) {
      return json(world.portServices[`${args.protocol}/${args.port}`] ?? null);
    },
    connection_chart_settings(args) {
      if (typeof args.enabled === "boolean") world.chartEnabled = args.enabled;
      return json({ enabled: world.chartEnabled });
    },
    reset_realtime_totals() {
      world.resetGeneration += 1n;
      return { ok: true, value: "" };
    },
  });
})();
