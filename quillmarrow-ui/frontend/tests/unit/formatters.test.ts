import { describe, expect, it } from "vitest";
import { formatPercent, formatTraffic, niceStep } from "../../src/lib/traffic-formatters";
import { applyHourCycle } from "../../src/lib/display-locale";
import { appLabel, isFirewallEditable, isSystemApp } from "../../src/lib/app-identity";
import { formatTimeLeft } from "../../src/firewall/durations";
import { endpointText } from "../../src/pages/connection-request/request-display";

const t = (_key: string, options?: Record<string, unknown>) => String(options?.defaultValue).replace("{{count}}", String(options?.count));

describe("formatters", () => {
  it.each([[7, 5], [20, 20], [0.03, 0.02], [0, 1], [-3, 1], [Infinity, 1]])("niceStep(%s) = %s", (value, step) => expect(niceStep(value)).toBe(step));
  it.each([[12.6, "13%"], [9.94, "9.9%"], [0, "0%"]])("formatPercent(%s) = %s", (value, text) => expect(formatPercent(value, "en")).toBe(text));
  it.each([
    [1536, "windowsBytes", "1.5 KB"], [1536, "iecBytes", "1.5 KiB"], [1536, "decimalBits", "12.29 kbit"], [1023, "windowsBytes", "1,023 B"],
    [-1536, "windowsBytes", "-1.5 KB"], [1536, "bytes", "1.5 KB"],
  ])("formatTraffic(%s, %s) = %s", (value, system, text) => expect(formatTraffic(value, system, "en")).toBe(text));
  it.each([
    ["de-DE-u-hc-h23", "h12", "de-DE-u-hc-h12"], ["en-GB", "h12", "en-GB-u-hc-h12"], ["en-GB", undefined, "en-GB"],
  ])("hour cycle %s + %s = %s", (tag, cycle, result) => expect(applyHourCycle(tag, cycle)).toBe(result));
  it.each([[3600, "1 h left"], [3599, "60 min left"], [59, "59 s left"], [-5, "0 s left"]])("%s s left", (seconds, text) =>
    expect(formatTimeLeft(t, "1h", seconds)).toBe(text));
});

describe("identity and display helpers", () => {
  it("names the System pseudo-app and firewall editability", () => {
    expect(isSystemApp({ processId: 4 })).toBe(true);
    expect(isSystemApp({ path: "  system " })).toBe(true);
    expect(isFirewallEditable({ appType: "win32" })).toBe(true);
    expect(isFirewallEditable({ appType: "win32", firewallPolicy: { userEditable: false } })).toBe(false);
  });
  it.each([["Setup", "C:\\x\\setup.EXE", "Setup"], ["Updater", "C:\\x\\setup.EXE", "Updater (setup.EXE)"], ["newcomer.exe", "C:\\x\\Newcomer.exe", "newcomer.exe"], ["", "", "—"]])(
    "label of %s / %s", (name, path, label) => expect(appLabel(name, path)).toBe(label));
  it.each([["fe80::1:443", "[fe80::1]:443"], ["10.0.0.2:80", "10.0.0.2:80"]])("endpoint %s", (raw, shown) => expect(endpointText(raw)).toBe(shown));
});
