import { beforeEach, describe, expect, it, vi } from "vitest";

type Handler = (payload: unknown) => void;
const bridge = vi.hoisted(() => {
  const handlers = new Map<string, Handler>();
  const remember = async (name: string, handler: Handler): Promise<() => void> => {
    handlers.set(name, handler);
    return () => undefined;
  };
  return {
    handlers,
    remember,
    invoke: vi.fn(async (_command: string, _args?: unknown): Promise<unknown> => null),
    listen: vi.fn(remember),
    writeLog: vi.fn(async (_level: string, _text: string) => undefined),
  };
});
vi.mock("../../src/bridge/native-bridge", () => ({ invoke: bridge.invoke, listen: bridge.listen, writeLog: bridge.writeLog }));

const { dispatchServiceEvent, parseSecuritySignal } = await import("../../src/bridge/service-events");
const { translate } = await import("../../src/i18n");
const { parseSecurityEvent } = await import("../../src/security/security-event-records");
const { securityNotificationRequest, startSecurityNotifications, wantsNotification } = await import("../../src/shell/security-notifications");
const { startUpdateNotifier, updateNotificationId } = await import("../../src/shell/update-notifier");
const { badgeTone, unreviewedAttentionCount } = await import("../../src/stores/security-events-store");

const t = (key: string, options?: Record<string, unknown>) => translate("en", key, options);
const signal = (wire: Record<string, unknown>) => parseSecuritySignal({ id: 5, requiresAttention: true, ...wire });
const event = (wire: Record<string, unknown>) => parseSecurityEvent({ id: 5, ...wire });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const notificationAction = (actionId: string, notificationId: string) =>
  bridge.handlers.get("notification://action")!({ actionId, notificationId });
const commands = () => bridge.invoke.mock.calls.map(([command]) => command);

beforeEach(() => {
  bridge.invoke.mockReset();
  bridge.writeLog.mockClear();
  bridge.listen.mockImplementation(bridge.remember);
});

describe("security notification texts", () => {
  const smb = { category: "sensitivePortProbe", severity: 50, deviceName: "Laptop", subjectKey: "protocol:tcp:port:445" };
  it.each([
    ["a gateway change of severity 20 notified by the service", { notify: true }, { category: "gatewayMacChange", severity: 20 },
      { title: "Gateway MAC changed", body: "The gateway you are watching is now using a different MAC address." }],
    ["a port scan of score 70", {}, { category: "portScan", severity: 70, ip: "192.168.1.9" },
      { title: "Blocked connection attempts", subtitle: "192.168.1.9", body: "Port scan detected" }],
    ["a port scan of score 50 reads as a probe", {}, { category: "portScan", severity: 50, ip: "192.168.1.9" },
      { body: "Blocked attempts to reach several ports" }],
    ["a watched TCP service with three attempts", {}, { ...smb, evidenceAttemptCount: 3 },
      { subtitle: "Laptop · File sharing (SMB)", body: "Laptop tried 3 times to reach File sharing (SMB) on this computer. Windows blocked every attempt." }],
    ["a watched TCP service with one attempt", {}, { ...smb, evidenceAttemptCount: 1 },
      { body: "Laptop tried once to reach File sharing (SMB) on this computer. Windows blocked the attempt." }],
    ["a watched UDP service", {}, { ...smb, subjectKey: "protocol:udp:port:137", evidenceAttemptCount: 4 },
      { subtitle: "Laptop · Windows name lookup (NetBIOS)", body: "Laptop tried to reach Windows name lookup (NetBIOS) on this computer. Windows blocked every attempt." }],
    ["a service sweep", {}, { ...smb, subjectKey: "protocol:tcp:sweep" },
      { subtitle: "Laptop", body: "Blocked attempts to reach several watched services" }],
    ["a warning without detail text shows its category", {}, { category: "macFanout", severity: 50, ip: "10.0.0.4" },
      { title: "Security warning", subtitle: "10.0.0.4", body: "macFanout" }],
    ["an alert with detail text and no address", {}, { category: "rogueRouter", severity: 85, detail: "Router advertisement from 10.0.0.66" },
      { title: "Security alert", subtitle: "rogueRouter", body: "Router advertisement from 10.0.0.66" }],
  ])("%s", (_name, wire, fresh, expected) => {
    const request = securityNotificationRequest(t, signal(wire), event(fresh), []);
    expect(request).toMatchObject({ notificationId: "security-5", iconName: "security", preExpanded: true, ...expected });
    expect(request?.actions?.map((a) => [a.actionId, a.title])).toEqual([["details", "View details"], ["dismiss", "Dismiss"]]);
  });

  it.each([
    ["another category of severity 20 notified by the service", { notify: true }, { category: "ipAddressConflict", severity: 20 }],
    ["a gateway change of severity 20 the service did not mark", {}, { category: "gatewayMacChange", severity: 20 }],
    ["an acknowledged event", {}, { category: "portScan", severity: 90, acknowledged: true }],
    ["a muted event", {}, { category: "portScan", severity: 90, muted: true }],
    ["a signal with notify false", { notify: false }, { category: "portScan", severity: 90 }],
    ["an event whose detail has no id", {}, { id: 0, category: "portScan", severity: 90 }],
  ])("shows nothing for %s", (_name, wire, fresh) => {
    expect(securityNotificationRequest(t, signal(wire), event(fresh), [])).toBeNull();
  });

  it("names a watched service by a policy only when no predefined name exists", () => {
    const fresh = event({ ...smb, subjectKey: "protocol:tcp:port:8081" });
    expect(securityNotificationRequest(t, signal({}), fresh, [])?.subtitle).toBe("Laptop · TCP port 8081");
    expect(securityNotificationRequest(t, signal({}), fresh, [{ name: "Dev server", protocol: "tcp", port: 8081 }])?.subtitle).toBe("Laptop · Dev server");
    expect(securityNotificationRequest(t, signal({}), event(smb), [{ name: "Shares", protocol: "tcp", port: 445 }])?.subtitle).toBe("Laptop · File sharing (SMB)");
  });

  it.each([
    [{ notify: true, severity: 10 }, true],
    [{ severity: 40 }, true],
    [{ severity: 39 }, false],
    [{ notify: false, severity: 90 }, false],
    [{ requiresAttention: false, severity: 90 }, false],
    [{ id: 0, severity: 90 }, false],
  ])("a signal %j asks for a notification: %s", (wire, expected) => {
    expect(wantsNotification(signal(wire))).toBe(expected);
  });
});

describe("security notification flow", () => {
  const opened: number[] = [];
  const focus = vi.fn();
  (globalThis as { window?: unknown }).window = { focus };
  const stop = startSecurityNotifications((id) => opened.push(id));
  const securitySignal = (events: unknown[]) =>
    dispatchServiceEvent({ method: "security.events_changed", message: JSON.stringify({ events }), serverTimeUnixMs: 1 });

  it("fetches the event and shows its notification", async () => {
    bridge.invoke.mockImplementation(async (command) =>
      command === "get_security_event_detail" ? JSON.stringify({ event: { id: 9, category: "portScan", severity: 70, ip: "192.168.1.9" } }) : null,
    );
    securitySignal([{ id: 9, new: true, severity: 70 }, { id: 10, severity: 90 }]);
    await flush();
    expect(bridge.invoke.mock.calls[0]).toEqual(["get_security_event_detail", { id: 9 }]);
    expect(bridge.invoke.mock.calls[1][0]).toBe("show_windows_notification");
    expect(bridge.invoke.mock.calls[1][1]).toMatchObject({ request: { notificationId: "security-9", body: "Port scan detected" } });
    expect(bridge.invoke).toHaveBeenCalledTimes(2);
  });

  it("logs a failed detail fetch at debug level", async () => {
    bridge.invoke.mockRejectedValue("security event not found");
    securitySignal([{ id: 4, new: true, severity: 60 }]);
    await flush();
    expect(bridge.writeLog).toHaveBeenCalledWith("debug", "Could not show a security notification: security event not found");
    expect(commands()).toEqual(["get_security_event_detail"]);
  });

  it("does nothing on dismiss and opens the event on details after the list is read again", async () => {
    bridge.invoke.mockResolvedValue(JSON.stringify({ threats: [] }));
    notificationAction("dismiss", "security-7");
    notificationAction("details", "security-x7");
    await flush();
    expect(commands()).toEqual([]);
    expect(opened).toEqual([]);
    notificationAction("details", "security-7");
    await flush();
    expect(focus).toHaveBeenCalledTimes(1);
    expect(commands()).toEqual(["list_security_events"]);
    expect(opened).toEqual([7]);
    stop();
  });
});

describe("update notifications", () => {
  it.each([
    [{ version: "2.1.0", isBeta: true }, "update-2-1-0-beta"],
    [{ version: "2.1.0", isBeta: false }, "update-2-1-0-stable"],
  ])("release %j gets the id %s", (release, id) => expect(updateNotificationId(release)).toBe(id));

  it("shows the release and opens the Update dialog on any action of its id", async () => {
    const opens = vi.fn();
    const stop = startUpdateNotifier(opens);
    await flush();
    bridge.handlers.get("update://available")!({ release: { version: "2.1.0", isBeta: true, shortDescription: "Faster lists." } });
    await flush();
    expect(bridge.invoke.mock.calls.find(([c]) => c === "show_windows_notification")?.[1]).toEqual({
      request: {
        notificationId: "update-2-1-0-beta",
        title: "Quillmarrow update available",
        subtitle: "Version 2.1.0 · Beta",
        body: "Faster lists.",
        actions: [{ actionId: "details", title: "View update" }],
      },
    });
    notificationAction("dismiss", "update-2-1-0-beta");
    notificationAction("details", "security-3");
    expect(opens).toHaveBeenCalledTimes(1);
    stop();
  });

  it("removes a registration that completes after the stop at once", async () => {
    let complete: (unlisten: () => void) => void = () => undefined;
    bridge.listen.mockImplementation((name: string) =>
      name === "update://available" ? new Promise((resolve) => (complete = resolve)) : Promise.resolve(() => undefined),
    );
    const unlisten = vi.fn();
    const stop = startUpdateNotifier(() => undefined);
    stop();
    complete(unlisten);
    await flush();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});

describe("security counts", () => {
  const snapshot = (threats: Record<string, unknown>[], infoUnacknowledged = 0) => ({
    threats: threats.map(event), info: [], infoTotal: 0, infoUnacknowledged, unacknowledgedIds: [], status: "ready" as const, error: "", revision: 1,
  });
  it.each([
    [[{ severity: 85 }, { severity: 50, acknowledged: true }], 0, 1, "error"],
    [[{ severity: 45 }, { severity: 60 }, { severity: 90, muted: true }], 0, 2, "warning"],
    [[{ severity: 20 }], 0, 0, "warning"],
    [[{ severity: 20, acknowledged: true }], 3, 0, "success"],
    [[], 0, 0, "none"],
  ])("threats %j with %i open info events count %i for the tray, tone %s", (threats, info, count, tone) => {
    expect(unreviewedAttentionCount(snapshot(threats, info))).toBe(count);
    expect(badgeTone(snapshot(threats, info))).toBe(tone);
  });
});
