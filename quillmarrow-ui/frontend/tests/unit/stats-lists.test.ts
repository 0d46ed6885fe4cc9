import { beforeEach, describe, expect, it } from "vitest";
import { breakdownFilter, breakdownRowTexts, filterValueText, rowPercent } from "../../src/pages/stats/breakdown-rows";
import { readStoredVisibility, readStoredWidths, SIZING_KEY, storeVisibilityChange, VISIBILITY_KEY, visibleColumns } from "../../src/pages/stats/identity-columns";
import { portLabel, portText, portTooltip } from "../../src/pages/stats/identity-texts";
import { normalizeIdentityRow } from "../../src/stats/stats-requests";

const english = (_key: string, options?: { defaultValue?: string }) => options?.defaultValue ?? "";

class MemoryStorage {
  items = new Map<string, string>();
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  removeItem = (key: string) => void this.items.delete(key);
}
const storage = new MemoryStorage();
(globalThis as { localStorage?: unknown }).localStorage = storage;
beforeEach(() => storage.items.clear());

describe("breakdown rows", () => {
  it("an ICMP remote-port row reads as its type label and filters by the ICMP endpoint label", () => {
    const row = { key: "8", label: "8", port: 8, protocol: 1, protocolLabel: "ICMP", receivedBytes: 1, sentBytes: 0 };
    expect(breakdownRowTexts("remotePorts", row, true).title).toBe("Echo Request (8)");
    expect(breakdownFilter("remotePorts", row)).toEqual({ kind: "remotePort", label: "ICMP Echo Request (8)", remotePort: 8, protocol: 1 });
  });

  it.each([
    ["remotePorts", { key: "443", label: "https", receivedBytes: 0, sentBytes: 0 }, { kind: "remotePort", label: "Remote port: https", remotePort: 443 }],
    ["localPorts", { key: "x", label: "x", protocol: 17, receivedBytes: 0, sentBytes: 0 }, { kind: "localPort", label: "Local port: x", localPort: 0, protocol: 17 }],
    ["protocols", { key: "tcp", label: "TCP", receivedBytes: 0, sentBytes: 0 }, { kind: "protocol", label: "Protocol: TCP", protocol: 0 }],
    ["users", { key: "<none>", label: "No user", receivedBytes: 0, sentBytes: 0 }, { kind: "user", label: "User: No user", userSid: "" }],
    ["remoteIps", { key: "k", label: "l", remoteName: "n.test", receivedBytes: 0, sentBytes: 0 }, { kind: "remoteAddress", label: "Remote IP: n.test", remoteAddress: "k" }],
  ] as const)("a %s row filters as %o", (breakdown, row, filter) => {
    expect(breakdownFilter(breakdown, row)).toEqual(filter);
  });

  it("a remote IP row with a different name shows the name over the address; its tooltip lists the other names", () => {
    const row = { key: "a", label: "192.0.2.1", remoteAddress: "192.0.2.1", remoteName: "a.test", remoteNames: ["a.test", "b.test"], receivedBytes: 0, sentBytes: 0 };
    expect(breakdownRowTexts("remoteIps", row, false)).toEqual({ title: "a.test", second: "192.0.2.1", tooltip: "a.test\n192.0.2.1\nb.test" });
  });

  it("the percent is 0 when the direction total is 0", () => {
    expect([rowPercent(5, 0), rowPercent(5, 20)]).toEqual([0, 25]);
    expect(filterValueText("Remote IP: a: b")).toBe("a: b");
    expect(filterValueText("none")).toBe("none");
  });
});

describe("traffic-details rows", () => {
  it("a row without port, direction 0 and localPort 445 shows 445 as Local port", () => {
    const row = normalizeIdentityRow({ direction: 0, localPort: 445, remotePort: 51000, protocol: 6, protocolLabel: "tcp" });
    expect([row.port, portText(row), portLabel(english, row), portTooltip(english, row)]).toEqual([445, "445", "Local port", "Local port (TCP)"]);
  });

  it("an outgoing row with a service name reads name (port); ICMP reads its type label", () => {
    const https = normalizeIdentityRow({ direction: 1, remotePort: 443, protocol: 6, portServiceName: "https", portServiceDescription: "HTTP over TLS", portServiceTransport: "tcp" });
    expect([portText(https), portLabel(english, https), portTooltip(english, https)]).toEqual(["https (443)", "Remote port", "HTTP over TLS (TCP)"]);
    const ping = normalizeIdentityRow({ direction: 1, port: 8, protocol: 1 });
    expect([portText(ping), portLabel(english, ping)]).toEqual(["Echo Request (8)", "ICMP message"]);
  });

  it("texts for numbers read as 0 and optional ids are dropped", () => {
    const row = normalizeIdentityRow({ appId: "3", totalBytes: "9", appIdentityId: "4", displayName: 5, userName: 6 });
    expect(row).toMatchObject({ appId: 0, totalBytes: 0, displayName: "", userName: "" });
    expect(row).not.toHaveProperty("appIdentityId");
  });
});

describe("stored column preferences", () => {
  it("a width of 10 for app reads as 140; unknown ids and non-numbers are dropped", () => {
    storage.setItem(SIZING_KEY, JSON.stringify({ app: 10, port: 200, bogus: 50, user: "90", zone: null }));
    expect(readStoredWidths()).toEqual({ app: 140, port: 200 });
  });

  it.each(["[1,2]", "\"x\"", "{broken", "null"])("stored %s counts as empty", (stored) => {
    storage.setItem(SIZING_KEY, stored);
    storage.setItem(VISIBILITY_KEY, stored);
    expect([readStoredWidths(), readStoredVisibility()]).toEqual([{}, {}]);
  });

  it("the filter's column stays hidden whatever is stored; defaults hide user, local address, zone and address type", () => {
    const visible = visibleColumns({ port: true, zone: true }, "port");
    expect(Object.entries(visible).filter(([, shown]) => !shown).map(([id]) => id)).toEqual(["user", "port", "localAddress", "addressFamily"]);
  });

  it("a change stores only the changed columns and never the filter's", () => {
    storage.setItem(VISIBILITY_KEY, JSON.stringify({ port: true, zone: true }));
    const previous = visibleColumns(readStoredVisibility(), "port");
    storeVisibilityChange(previous, { ...previous, protocol: false }, "port");
    expect(JSON.parse(storage.getItem(VISIBILITY_KEY) ?? "")).toEqual({ zone: true, protocol: false });
  });
});
