// The service and desktop settings that the Settings and About dialogs read, as a page-test
// world: installs fakes for their commands beside the fake bridge's defaults. Runs in the page.
export function settingsWorld(options = {}) {
  const fake = window.__quillFake;
  if (options.theme) localStorage.setItem("quillmarrow-theme", options.theme);
  const json = (value) => ({ ok: true, value: JSON.stringify(value) });
  const preset = (p, s) => ({
    tcpProbeDistinctPorts: p[0], tcpProbeWindowSeconds: p[1], tcpScanDistinctPorts: p[2], tcpScanWindowSeconds: p[3],
    udpScanDistinctPorts: p[4], udpScanWindowSeconds: p[5],
    sensitiveTcpDistinctPorts: s[0], sensitiveTcpAttempts: s[1], sensitiveUdpAttempts: s[2], sensitivePortWindowSeconds: s[3],
  });
  const service = [3, 5, 20, 300];
  const presets = { low: preset([10, 30, 25, 60, 50, 60], service), medium: preset([6, 30, 15, 60, 25, 90], service), high: preset([4, 60, 10, 120, 15, 120], service) };
  const limits = {
    tcpDistinctPorts: { min: 3, max: 1000 }, udpDistinctPorts: { min: 10, max: 1000 }, sensitiveTcpDistinctPorts: { min: 2, max: 12 },
    tcpAttempts: { min: 3, max: 1000 }, udpAttempts: { min: 10, max: 1000 }, windowSeconds: { min: 10, max: 1800 },
    servicePort: { min: 1, max: 65535 }, serviceNameMaxLength: 64, customServiceMaxCount: options.customServiceMaxCount ?? 128,
  };
  const world = {
    statistics: { connectionHistoryEnabled: true },
    dns: { dnsCachePollingEnabled: true, reverseDnsEnabled: true },
    passive: { passiveDiscoveryEnabled: true },
    connector: { browserConnectorEnabled: false, browserConnectorStatus: "disabled" },
    storage: { retentionHours: 48, chatterRetentionHours: -1, maxRows: 100000, ...options.storage, limits: { retentionHours: { min: 1, max: 720 }, maxRows: { min: 10000, max: 2000000 } } },
    ui: { closeToTray: false, minimizeToTray: true, runOnStartup: false, trayHintShown: true },
    detection: {
      preset: options.preset ?? "medium",
      values: { ...(options.preset === "custom" ? { ...presets.medium, udpScanWindowSeconds: 95 } : presets[options.preset ?? "medium"]), portScanDetectionEnabled: true, sensitiveServiceDetectionEnabled: true },
      presets,
      serviceThresholds: { sensitiveTcpDistinctPorts: 3, sensitiveTcpAttempts: 5, sensitiveUdpAttempts: 20, sensitivePortWindowSeconds: 300, sensitiveWarningMultiplier: 8 },
      servicePolicies: options.policies ?? [
        { name: "SMB", protocol: "tcp", port: 445, enabled: true, level: "high", predefined: true },
        { name: "RDP", protocol: "tcp", port: 3389, enabled: true, level: "normal", predefined: true },
      ],
      limits,
    },
    update: options.update ?? null,
  };
  fake.world = world;
  const notAvailable = { ok: false, error: "Updates are not available in this build of Quillmarrow." };
  const updateReply = () => (world.update ? { ok: true, value: world.update } : notAvailable);
  Object.assign(fake.defaults, {
    get_statistics_settings: () => json(world.statistics),
    set_statistics_settings: (args) => json((world.statistics = { connectionHistoryEnabled: args.enabled })),
    get_dns_metadata_settings: () => json(world.dns),
    set_dns_metadata_settings: (args) => json((world.dns = { dnsCachePollingEnabled: args.dnsCachePollingEnabled, reverseDnsEnabled: args.reverseDnsEnabled })),
    get_passive_discovery: () => json(world.passive),
    set_passive_discovery: (args) => json((world.passive = { passiveDiscoveryEnabled: args.enabled })),
    get_browser_connector_enabled: () => json(world.connector),
    set_browser_connector_enabled: (args) => json((world.connector = { browserConnectorEnabled: args.enabled, browserConnectorStatus: args.enabled ? "stale" : "disabled" })),
    get_discard_storage: () => json(world.storage),
    set_discard_storage: (args) => json((world.storage = { ...world.storage, ...JSON.parse(args.requestJson) })),
    get_security_detection: () => json(world.detection),
    set_security_detection: (args) => {
      const body = JSON.parse(args.requestJson);
      const { servicePolicies, ...values } = body;
      const matches = ["low", "medium", "high"].find((name) =>
        ["tcpProbeDistinctPorts", "tcpProbeWindowSeconds", "tcpScanDistinctPorts", "tcpScanWindowSeconds", "udpScanDistinctPorts", "udpScanWindowSeconds"].every((k) => presets[name][k] === values[k]));
      world.detection = { ...world.detection, preset: matches ?? "custom", values, servicePolicies };
      return json(world.detection);
    },
    get_ui_settings: () => ({ ok: true, value: world.ui }),
    set_close_to_tray: (args) => ({ ok: true, value: (world.ui = { ...world.ui, closeToTray: args.enabled }) }),
    set_minimize_to_tray: (args) => ({ ok: true, value: (world.ui = { ...world.ui, minimizeToTray: args.enabled }) }),
    set_run_on_startup: (args) => ({ ok: true, value: (world.ui = { ...world.ui, runOnStartup: args.enabled }) }),
    connection_chart_settings: (args) => json({ enabled: args.enabled ?? true }),
    get_update_status: updateReply,
    check_for_updates: updateReply,
    download_and_install_update: updateReply,
    cancel_update_download: updateReply,
    set_automatic_update_checks: updateReply,
    set_include_beta_updates: updateReply,
    open_update_release_notes: () => notAvailable,
    launch_problem_reporter: () => ({ ok: false, error: "The Quillmarrow problem reporter is not installed." }),
  });
}

/** An update status as the desktop program sends it. */
export const updateStatus = (change = {}) => ({
  installedVersion: "1.0.4", installedChannel: "stable", architecture: "x64", automaticChecksEnabled: true, includeBetaUpdates: false,
  phase: "idle", lastCheckedAt: null, nextAutomaticCheckAt: null, lastResult: "never", lastError: null, availableUpdate: null, error: null,
  downloadedBytes: 0, totalBytes: null, percentage: null, ...change,
});

export const release = { version: "1.1.0", isBeta: false, releaseDate: "2026-02-20", shortDescription: "Faster start.", releaseNotesUrl: "", downloads: {} };
