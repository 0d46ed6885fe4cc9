// Page-test stand-in for the statistics service: traffic statistics with a few apps and
// buckets, breakdown lists of a chosen length and a traffic-details report. Installed
// in the page by the statistics page tests (setup functions run before the frontend).
window.__installStatsFake = (options = {}) => {
  const fake = window.__quillFake;
  const json = (value) => ({ ok: true, value: JSON.stringify(value) });
  const apps = options.apps ?? [
    { appId: 11, appIdentityId: 101, displayName: "Browser", name: "browser.exe", path: "C:\\Program Files\\Browser\\browser.exe", companyName: "Browser Co", receivedBytes: 3 * 1024 ** 2, sentBytes: 1024 ** 2, iconToken: "app:11:1" },
    { appId: 12, appIdentityId: 102, displayName: "Mailer", name: "mailer.exe", path: "C:\\Program Files\\Mailer\\mailer.exe", receivedBytes: 512 * 1024, sentBytes: 0, iconToken: "app:12:1" },
  ];
  fake.stats = { apps, received: apps.reduce((s, a) => s + (a.receivedBytes || 0), 0), sent: apps.reduce((s, a) => s + (a.sentBytes || 0), 0) };
  fake.handlers.get_traffic_stats = (args) => {
    const request = JSON.parse(args.requestJson);
    const buckets = [];
    if (request.bucketMode === "fixed") {
      for (let s = request.periodStart, i = 0; s < request.periodEndExclusive && i < 400; s += request.bucketSeconds, i++) {
        if (i % 2 === 0) buckets.push({ start: s, receivedBytes: 1000 * (i + 1), sentBytes: 400 * (i + 1) });
      }
    } else {
      buckets.push({ start: request.periodStart, receivedBytes: 5000, sentBytes: 2000 });
    }
    return json({
      period: request.period, periodStart: request.periodStart - (options.shiftStart ?? 0), periodEndExclusive: request.periodEndExclusive,
      bucketSeconds: request.bucketSeconds, bucketMode: request.bucketMode, connectionHistoryEnabled: options.historyEnabled ?? true,
      stats: { receivedBytes: fake.stats.received, sentBytes: fake.stats.sent, buckets, apps: fake.stats.apps, appCount: fake.stats.apps.length },
      ...(options.counts ? { breakdownCounts: options.counts } : {}),
    });
  };
  const rowsFor = (breakdown, offset, limit, total) => {
    const rows = [];
    for (let i = offset; i < Math.min(total, offset + limit); i++) {
      if (breakdown === "remoteIps") rows.push({ key: `198.51.100.${i % 250}-${i}`, label: `198.51.100.${i % 250}`, remoteAddress: `198.51.100.${i % 250}`, remoteName: i === 0 ? "cdn.example.test" : "", receivedBytes: (total - i) * 100, sentBytes: (total - i) * 10 });
      else if (breakdown === "remotePorts" || breakdown === "localPorts") rows.push({ key: String(1000 + i), label: String(1000 + i), port: 1000 + i, protocol: 6, protocolLabel: "TCP", receivedBytes: (total - i) * 100, sentBytes: (total - i) * 10 });
      else if (breakdown === "protocols") rows.push({ key: i === 0 ? "6" : "17", label: i === 0 ? "TCP" : "UDP", receivedBytes: 900 - i, sentBytes: 300 });
      else rows.push({ key: i === 0 ? "S-1-5-21-1" : "<none>", label: i === 0 ? "alice" : "No user", receivedBytes: 700, sentBytes: 100 });
    }
    return rows;
  };
  fake.breakdownTotals = options.breakdownTotals ?? { remoteIps: 3, remotePorts: 3, localPorts: 2, protocols: 2, users: 2 };
  fake.handlers.get_cnn_breakdown = (args) => {
    const request = JSON.parse(args.requestJson);
    const total = fake.breakdownTotals[request.breakdown] ?? 0;
    return json({ breakdown: request.breakdown, totalCount: total, rows: rowsFor(request.breakdown, request.offset ?? 0, request.limit, total) });
  };
  fake.handlers.refresh_app_metadata = () => json({});
  fake.handlers.get_cnn_identity_report = (args) => {
    const request = JSON.parse(args.requestJson);
    const total = options.reportRows ?? 2;
    const rows = [];
    for (let i = request.offset; i < Math.min(total, request.offset + request.limit); i++) {
      rows.push({ appId: 11, appIdentityId: 101, displayName: "Browser", path: "C:\\Program Files\\Browser\\browser.exe", direction: 1, protocol: 6, protocolLabel: "TCP",
        remotePort: 443, portServiceName: "https", portServiceDescription: "HTTP over TLS", localAddress: "10.0.0.2", remoteAddress: `203.0.113.${i + 1}`,
        remoteName: i === 0 ? "example.test" : "", zone: 1, addressFamily: 2, connectionCount: 2, receivedBytes: 2000 - i, sentBytes: 500, totalBytes: 2500 - i, userName: "alice" });
    }
    return json({ totalCount: total, rows });
  };
};
