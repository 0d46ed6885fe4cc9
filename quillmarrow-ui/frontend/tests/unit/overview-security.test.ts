import { describe, expect, it } from "vitest";
import { translate } from "../../src/i18n";
import { normalizeAppRecord } from "../../src/apps/app-record";
import { appIdBatches, endpointText, fileDiffers, listenerFile, listenerIconToken, listenerName } from "../../src/pages/overview/security/listener-model";
import { observationTimeText } from "../../src/pages/overview/security/observation-time";
import { buildOverviewSignals, keepUnchangedSignals, type OverviewSignal } from "../../src/pages/overview/security/overview-signals";
import { OVERVIEW_TEXTS, parseSecurityOverview, type SecurityOverview } from "../../src/pages/overview/security/security-overview-records";
import type { SecurityOverviewSnapshot } from "../../src/pages/overview/security/security-overview-store";
import type { RouterStatus } from "../../src/router/router-records";
import type { DetectionSettings, ServicePolicy } from "../../src/security/security-detection";
import type { SecurityEvent } from "../../src/security/security-event-records";

const t = (key: string, options?: Record<string, unknown>) => translate("en", key, options);
const NOW = Date.UTC(2026, 2, 2, 12, 0, 0);
const NOW_S = NOW / 1000;

// The service's reply, with observations as it writes them (seconds).
const wire = (extra: Record<string, unknown> = {}) => ({
  checkedAt: NOW_S, driverAvailable: true, firewallEnabled: true, trafficStopped: false, portScanEnabled: true, serviceDetectionEnabled: true,
  discardTelemetryEnabled: true, historyEnabled: true, liveComplete: true, unattributedConnections: 0, liveError: "", historyError: "",
  historySince: NOW_S - 86400, historyCheckedAt: NOW_S, historyTotal: 0, endpoints: [], contacts: [], ...extra,
});
const observation = (localPort: number, extra: Record<string, unknown> = {}) => ({
  state: "listening", loopback: false, family: 4, localPort, localAddress: "0.0.0.0", remoteAddress: "", remotePort: 0, scopeId: 0,
  processId: 40, appId: 9, appIdentityId: 19, appName: "Server", appPath: "C:\\Apps\\server.exe", lastSeen: NOW_S, ...extra,
});

describe("the security overview parser", () => {
  it("keeps times in milliseconds and fills absent identity and path", () => {
    const { appIdentityId, appPath, ...bare } = observation(445, { state: "observed", lastSeen: NOW_S - 60 });
    void appIdentityId;
    void appPath;
    const parsed = parseSecurityOverview(wire({ contacts: [bare], historySince: 100 }));
    expect(parsed.checkedAt).toBe(NOW);
    expect(parsed.historySince).toBe(100_000);
    expect(parsed.contacts[0]).toMatchObject({ lastSeen: NOW - 60_000, appIdentityId: 0, appPath: "" });
  });
  it.each([
    ["a missing flag", wire({ liveComplete: undefined }), OVERVIEW_TEXTS.incomplete],
    ["a flag as text", wire({ firewallEnabled: "true" }), OVERVIEW_TEXTS.incomplete],
    ["1025 endpoints", wire({ endpoints: Array.from({ length: 1025 }, (_, i) => observation(1000 + i)) }), OVERVIEW_TEXTS.observations],
    ["contacts that are no list", wire({ contacts: {} }), OVERVIEW_TEXTS.observations],
    ["a bad state", wire({ endpoints: [observation(22, { state: "closed" })] }), OVERVIEW_TEXTS.state],
    ["loopback as a number", wire({ endpoints: [observation(22, { loopback: 1 })] }), OVERVIEW_TEXTS.state],
    ["family 5", wire({ endpoints: [observation(22, { family: 5 })] }), OVERVIEW_TEXTS.endpoint],
    ["port 0", wire({ endpoints: [observation(0)] }), OVERVIEW_TEXTS.endpoint],
    ["port 65536", wire({ contacts: [observation(65536, { state: "observed" })] }), OVERVIEW_TEXTS.endpoint],
    ["a count of 2.5", wire({ endpoints: [observation(22, { processId: 2.5 })] }), OVERVIEW_TEXTS.number],
    ["a number as text", wire({ endpoints: [observation(22, { appId: "9" })] }), OVERVIEW_TEXTS.number],
    ["a negative total", wire({ historyTotal: -1 }), OVERVIEW_TEXTS.number],
    ["a name that is a number", wire({ endpoints: [observation(22, { appName: 7 })] }), OVERVIEW_TEXTS.text],
    ["an error that is null", wire({ liveError: null }), OVERVIEW_TEXTS.text],
  ])("fails on %s", (_, reply, text) => expect(() => parseSecurityOverview(reply)).toThrow(new Error(text)));
  it("accepts 1024 endpoints", () => {
    expect(parseSecurityOverview(wire({ endpoints: Array.from({ length: 1024 }, (_, i) => observation(1000 + i)) })).endpoints).toHaveLength(1024);
  });
});

const policy = (port: number, extra: Partial<ServicePolicy> = {}): ServicePolicy => ({ name: `Service ${port}`, protocol: "tcp", port, enabled: true, level: "normal", predefined: false, ...extra });
const detection = (policies: ServicePolicy[] = [policy(3389)]) => ({ servicePolicies: policies }) as unknown as DetectionSettings;
const reading = (extra: Record<string, unknown> = {}): SecurityOverview => parseSecurityOverview(wire(extra));
const snapshot = (extra: Partial<SecurityOverviewSnapshot> = {}): SecurityOverviewSnapshot => ({
  computer: reading(), routers: null, detection: detection(), computerFresh: true, routersFresh: true, computerError: "", routersError: "", loading: false, ...extra,
});
const event = (id: number, extra: Partial<SecurityEvent> = {}) =>
  ({ id, category: "ipAddressConflict", severity: 50, lastSeen: NOW - 60_000, deviceName: "", ip: "192.168.1.9", acknowledged: false, muted: false, subjectKey: "", ...extra }) as SecurityEvent;

const endpoint = (extra: Record<string, unknown> = {}) => ({
  key: "e1", mac: "aa:00:00:00:00:01", protocol: "ssh", port: 22, family: 4, address: "192.168.1.1", scopeId: "", deviceId: 0, deviceName: "Home router", active: true,
  last: { time: NOW_S - 60, outcome: "verified", fingerprint: "SHA256:one", keyType: "ssh-ed25519", detail: "" }, ...extra,
});
const routerStatus = (extra: Record<string, unknown> = {}) =>
  ({
    settings: { enabled: true, ports: [] }, routers: [{ mac: "aa:00:00:00:00:01", deviceId: 0, deviceName: "Home router", addresses: ["192.168.1.1"] }],
    rememberedRouters: [], history: [], disabledTypes: [], eligible: 1, pending: 0, unconfirmed: 0, suspended: false, stabilizing: false, limitation: "", nextOffset: -1,
    keys: [{ id: 1, mac: "aa:00:00:00:00:01", protocol: "ssh", port: 22, keyType: "ssh-ed25519", fingerprint: "SHA256:one", lastObserved: "SHA256:one" }],
    endpoints: [endpoint()], ...extra,
  }) as unknown as RouterStatus;

interface Case {
  snapshot?: Partial<SecurityOverviewSnapshot>;
  threats?: SecurityEvent[];
  pendingCount?: number;
  connected?: boolean;
  /** the signals expected, by id, each with the fields that matter for the case */
  has?: Record<string, Partial<OverviewSignal>>;
  lacks?: string[];
}

const signalsOf = (c: Case) =>
  buildOverviewSignals({ snapshot: snapshot(c.snapshot), threats: c.threats ?? [], pendingCount: c.pendingCount ?? 0, connected: c.connected ?? true, now: NOW, t });

const CASES: [string, Case][] = [
  ["51000 from the network and loopback 5000 make one other-listeners signal of 2", {
    snapshot: { computer: reading({ endpoints: [observation(51000), observation(5000, { loopback: true, localAddress: "127.0.0.1" })] }) },
    has: { "other-listeners": { tone: "info", priority: 6, title: "2 other apps are waiting for connections", action: { kind: "listeners", ports: [51000, 5000] } } },
    lacks: ["service:51000", "service:5000"],
  }],
  ["one other listener keeps its own signal", {
    snapshot: { computer: reading({ endpoints: [observation(51000)] }) },
    has: { "service:51000": { title: "Service on port 51000 is waiting for connections", priority: 6 } },
    lacks: ["other-listeners"],
  }],
  ["loopback 3389 is local only with priority 4 and never an other listener", {
    snapshot: { computer: reading({ endpoints: [observation(3389, { loopback: true }), observation(51000), observation(51001)] }) },
    has: {
      "service:3389": { tone: "info", priority: 4, title: "Remote Desktop (RDP) is available within this computer", description: "This service accepts connections only from this computer." },
      "other-listeners": { action: { kind: "listeners", ports: [51000, 51001] } },
    },
  }],
  ["a loopback listener on a watched port stays its own signal", {
    snapshot: { computer: reading({ endpoints: [observation(5000, { loopback: true }), observation(51000)] }), detection: detection([policy(5000, { name: "Custom tool" })]) },
    has: { "service:5000": { title: "Custom tool is available within this computer" }, "service:51000": {} },
    lacks: ["other-listeners"],
  }],
  ["3 connections from 2 sources on port 22", {
    snapshot: {
      computer: reading({
        endpoints: [
          observation(22, { state: "listening" }),
          observation(22, { state: "connected", remoteAddress: "10.0.0.5" }),
          observation(22, { state: "connected", remoteAddress: "10.0.0.5" }),
          observation(22, { state: "connected", remoteAddress: "10.0.0.6" }),
        ],
      }),
    },
    has: { "service:22": { tone: "warning", priority: 3, title: "Remote access (SSH) has an incoming connection", description: "3 open connections · From 10.0.0.5, 10.0.0.6" } },
    lacks: ["no-incoming"],
  }],
  ["a recorded contact gives the latest remote address and its time", {
    snapshot: {
      computer: reading({
        contacts: [
          observation(445, { state: "observed", remoteAddress: "10.0.0.7", lastSeen: NOW_S - 600 }),
          observation(445, { state: "observed", remoteAddress: "10.0.0.8", lastSeen: NOW_S - 60 }),
        ],
        historyTotal: 2,
      }),
    },
    has: { "service:445": { tone: "warning", priority: 4, title: "Traffic was observed on Service on port 445", description: "Remote address: 10.0.0.8", time: NOW - 60_000 } },
    lacks: ["history"],
  }],
  ["a reading 16 s old mutes the firewall and adds computer-status", {
    snapshot: { computer: reading({ checkedAt: NOW_S - 16, endpoints: [observation(3389)] }) },
    has: {
      firewall: { tone: "muted", priority: 2, title: "Protection has not been confirmed" },
      "computer-status": { tone: "muted", priority: 2, title: "Checking this computer", description: "Waiting for current monitoring information." },
      detections: { tone: "muted", title: "Some connection checks are off" },
    },
    lacks: ["service:3389", "no-incoming"],
  }],
  ["disconnected with a failed refresh", {
    connected: false,
    snapshot: { computerError: "pipe closed" },
    has: { "computer-status": { title: "Waiting for current protection status", description: "Quillmarrow could not refresh this information. Previous readings may be out of date." } },
  }],
  ["a current reading: firewall active, no incoming, watching", {
    has: {
      firewall: { tone: "success", priority: 5, title: "Quillmarrow firewall is active", action: { kind: "settings", category: "security-firewall" } },
      "no-incoming": { tone: "success", priority: 5, time: NOW },
      detections: { tone: "success", description: "Checks for port scans and repeated blocked attempts to 1 selected service port." },
    },
    lacks: ["computer-status", "coverage", "history"],
  }],
  ["traffic stopped is a warning", { snapshot: { computer: reading({ trafficStopped: true }) }, has: { firewall: { tone: "warning", priority: 2, title: "Network traffic is stopped" } } }],
  ["no detection settings read yet says nothing about the checks", { snapshot: { detection: null }, lacks: ["detections"] }],
  ["an incomplete live list and history off", {
    snapshot: { computer: reading({ liveComplete: false, historyEnabled: false }) },
    has: { coverage: { tone: "muted", priority: 2 }, history: { title: "Recent connection history is off", action: { kind: "settings", category: "statistics" } } },
    lacks: ["no-incoming"],
  }],
  ["one pending request", { pendingCount: 1, has: { pending: { tone: "warning", priority: 2, title: "1 app needs your decision", action: { kind: "navigate", to: "/pending" } } } }],
  ["an SSH check 11 minutes old is paused", {
    snapshot: { routers: routerStatus({ endpoints: [endpoint({ last: { time: NOW_S - 660, outcome: "verified", fingerprint: "SHA256:one", keyType: "ssh-ed25519" } })] }) },
    has: { "router:ssh": { tone: "muted", description: "Home router · Checks are waiting, paused, or out of date.", time: NOW - 660_000 } },
  }],
  ["a matching SSH key", {
    snapshot: { routers: routerStatus() },
    has: {
      "router:ssh": { tone: "success", priority: 5, title: "Router SSH checks", description: "Home router · The current key matches the remembered key.", action: { kind: "router", protocol: "ssh" } },
      "gateway:aa:00:00:00:00:01": { tone: "info", description: "Home router · 192.168.1.1" },
    },
    lacks: ["router-status", "router-coverage"],
  }],
  ["a matching key with key-change alerts off", {
    snapshot: { routers: routerStatus({ disabledTypes: ["routerSshKeyChanged"] }) },
    has: { "router:ssh": { description: "Home router · The current key matches. Key-change alerts are off." } },
  }],
  ["a confirmed key that differs from the remembered one", {
    snapshot: { routers: routerStatus({ keys: [{ id: 1, mac: "aa:00:00:00:00:01", protocol: "ssh", port: 22, keyType: "ssh-ed25519", fingerprint: "SHA256:old", lastObserved: "SHA256:one" }] }) },
    has: { "router:ssh": { tone: "info", description: "Home router · The current key is different from the remembered key. Open the details to review it." } },
  }],
  ["a refused check", {
    snapshot: { routers: routerStatus({ endpoints: [endpoint({ last: { time: NOW_S - 60, outcome: "refused", fingerprint: "", keyType: "" } })] }) },
    has: { "router:ssh": { tone: "muted", description: "Home router · The router refused the most recent check." } },
  }],
  ["a suspended monitor pauses the checks and reports coverage", {
    snapshot: { routers: routerStatus({ suspended: true }) },
    has: { "router:ssh": { description: "Home router · Checks are waiting, paused, or out of date." }, "router-coverage": { tone: "muted", priority: 2 } },
  }],
  ["monitoring off", { snapshot: { routers: routerStatus({ settings: { enabled: false, ports: [] } }) }, has: { "router-off": { tone: "muted" } }, lacks: ["router:ssh"] }],
  ["no router", { snapshot: { routers: routerStatus({ routers: [] }) }, has: { "network-none": { action: { kind: "settings", category: "security-router" } } } }],
  ["no router reading", { snapshot: { routers: null }, has: { "router-status": { tone: "muted", title: "Checking your network" } } }],
  ["stale router reading", {
    snapshot: { routers: routerStatus(), routersFresh: false },
    has: { "router-status": {}, "gateway:aa:00:00:00:00:01": { tone: "muted" }, "router:ssh": { tone: "muted" } },
  }],
  ["a warning last seen 49 hours ago is stale", { threats: [event(7, { lastSeen: NOW - 49 * 3600_000 })], has: { "event:7": { tone: "stale", panel: "network" } } }],
  ["severities 39, 40 and 80", {
    threats: [event(1, { severity: 39 }), event(2, { severity: 40 }), event(3, { severity: 80 })],
    has: { "event:2": { tone: "warning", priority: 1 }, "event:3": { tone: "alert", priority: 0 } },
    lacks: ["event:1"],
  }],
  ["muted, acknowledged and new-device events are left out", {
    threats: [event(1, { muted: true }), event(2, { acknowledged: true }), event(3, { category: "newDevice" })],
    lacks: ["event:1", "event:2", "event:3"],
  }],
  ["a weak port scan is a probe on this computer, from the device's name", {
    threats: [event(4, { category: "portScan", severity: 50, deviceName: "Laptop" }), event(5, { category: "portScan", severity: 60 })],
    has: {
      "event:4": { panel: "computer", title: "A source tried several ports on this computer", description: "From Laptop. Windows blocked every attempt. Open to review." },
      "event:5": { title: "A source tried many ports on this computer", description: "From 192.168.1.9. Windows blocked every attempt. Open to review." },
    },
  }],
];

describe("buildOverviewSignals", () => {
  it.each(CASES)("%s", (_, c) => {
    const signals = signalsOf(c);
    const byId = new Map(signals.map((s) => [s.id, s]));
    expect(byId.size).toBe(signals.length);
    for (const [id, fields] of Object.entries(c.has ?? {})) {
      expect(byId.get(id), id).toMatchObject(fields);
    }
    for (const id of c.lacks ?? []) expect(byId.has(id), id).toBe(false);
  });

  it("ranks an alert with the warnings, first among them, above every success and below none", () => {
    const signals = signalsOf({
      pendingCount: 2,
      threats: [event(1, { severity: 50, lastSeen: NOW - 1000 }), event(2, { severity: 90, lastSeen: NOW - 5000 }), event(3, { severity: 45, lastSeen: NOW - 49 * 3600_000 })],
      snapshot: { routers: routerStatus() },
    });
    expect(signals.map((s) => s.id)).toEqual([
      // success by priority, then time (no-incoming carries the reading's time), then id
      "no-incoming", "router:ssh", "detections", "firewall",
      // alert and warnings: priority 0, 1, 2
      "event:2", "event:1", "pending",
      // the rest, a stale warning among them
      "event:3", "gateway:aa:00:00:00:00:01",
    ]);
  });
});

describe("observation times", () => {
  it.each([
    ["a check just now", 10_000, true, "Checked now"],
    ["a check 59 minutes ago", 59 * 60_000 + 59_000, true, "Checked 59 minutes ago"],
    ["a check 61 minutes ago", 61 * 60_000, true, "Checked 1 hour ago"],
    ["an observation just now", 10_000, false, "Observed about 1 minute ago"],
    ["an observation 2 hours ago", 2 * 3600_000 + 1, false, "Observed about 2 hours ago"],
    ["an observation in the future", -60_000, false, "Observed about 1 minute ago"],
  ])("%s", (_, ago, checked, text) => expect(observationTimeText(t, NOW - ago, NOW, "en", checked)).toBe(text));
});

describe("listener rows", () => {
  const o = (extra: Record<string, unknown> = {}) => parseSecurityOverview(wire({ endpoints: [observation(51000, extra)] })).endpoints[0];
  const record = (extra: Record<string, unknown>) => normalizeAppRecord({ appId: 9, appType: "win32", displayName: "", ...extra });
  it.each([
    ["a service's display name", o(), record({ appType: "service", serviceDisplayName: "Sync service", displayName: "Sync" }), "Sync service", "server.exe"],
    ["the record's display name", o(), record({ displayName: "Server app", path: "D:\\x\\other.exe" }), "Server app", "other.exe"],
    ["the observation's name without a record", o(), undefined, "Server", "server.exe"],
    ["the record's name when the observation has none", o({ appName: "", appPath: "" }), record({ name: "named" }), "named", "Unknown file"],
    ["unknown without anything", o({ appName: "", appPath: "" }), undefined, "Unknown app", "Unknown file"],
    ["the original file name", o({ appName: "", appPath: "" }), record({ displayName: "Tool", originalFileName: "tool.exe" }), "Tool", "tool.exe"],
  ])("%s", (_, obs, rec, name, file) => {
    expect(listenerName(t, obs, rec)).toBe(name);
    expect(listenerFile(t, obs, rec)).toBe(file);
  });
  it("shows the file only when it differs from the name beyond case; accents count", () => {
    expect(fileDiffers("SERVER.exe", "server.EXE")).toBe(false);
    expect(fileDiffers("cafe.exe", "café.exe")).toBe(true);
  });
  it.each([
    ["the record's token", o(), record({ iconToken: "app:9:2" }), "app:9:2"],
    ["a system record", o(), record({ appType: "system" }), "default:system"],
    ["the SYSTEM name", o({ appName: "system", appPath: "" }), undefined, "default:system"],
    ["a service record", o({ appPath: "" }), record({ appType: "service" }), "default:service"],
    ["a path", o(), undefined, "default:win32"],
    ["nothing", o({ appPath: "" }), undefined, null],
  ])("the icon of %s", (_, obs, rec, token) => expect(listenerIconToken(obs, rec)).toBe(token));
  it("brackets IPv6 endpoints", () => {
    expect(endpointText("fe80::1", 443)).toBe("[fe80::1]:443");
    expect(endpointText("10.0.0.2", 80)).toBe("10.0.0.2:80");
  });
  it("asks for the distinct positive app ids, ascending, 32 at a time", () => {
    const many = parseSecurityOverview(wire({ endpoints: [0, 70, 3, 3, ...Array.from({ length: 68 }, (_, i) => 100 + i)].map((appId, i) => observation(1000 + i, { appId })) })).endpoints;
    const batches = appIdBatches(many);
    expect(batches.map((b) => b.length)).toEqual([32, 32, 6]);
    expect(batches[0].slice(0, 3)).toEqual([3, 70, 100]);
  });
});

describe("signals across refreshes", () => {
  it("keeps an unchanged signal as the object shown before and replaces a changed one", () => {
    const first = signalsOf({ snapshot: { computer: reading({ endpoints: [observation(22), observation(3389)] }) } });
    const second = keepUnchangedSignals(first, signalsOf({ snapshot: { computer: reading({ endpoints: [observation(22), observation(3389, { loopback: true })] }) } }));
    const find = (list: OverviewSignal[], id: string) => list.find((s) => s.id === id);
    expect(find(second, "service:22")).toBe(find(first, "service:22"));
    expect(find(second, "firewall")).toBe(find(first, "firewall"));
    expect(find(second, "service:3389")).not.toBe(find(first, "service:3389"));
    expect(find(second, "service:3389")?.title).toBe("Remote Desktop (RDP) is available within this computer");
  });
});
