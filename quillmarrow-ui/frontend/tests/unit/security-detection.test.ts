import { describe, expect, it } from "vitest";
import { translate } from "../../src/i18n";
import { DETECTION_TEXTS, parseDetectionSettings, type DetectionLimits } from "../../src/security/security-detection";
import {
  appliedGroup,
  draftFromThresholds,
  matchingPreset,
  validateServices,
  validateThresholds,
  type ServiceDraft,
} from "../../src/settings/detection-drafts";

const t = (key: string, options?: Record<string, unknown>) => translate("en", key, options);
const preset = (p: number[], s: number[]) => ({
  tcpProbeDistinctPorts: p[0], tcpProbeWindowSeconds: p[1], tcpScanDistinctPorts: p[2], tcpScanWindowSeconds: p[3],
  udpScanDistinctPorts: p[4], udpScanWindowSeconds: p[5],
  sensitiveTcpDistinctPorts: s[0], sensitiveTcpAttempts: s[1], sensitiveUdpAttempts: s[2], sensitivePortWindowSeconds: s[3],
});
const SERVICE = [3, 5, 20, 300];
const LOW = preset([10, 30, 25, 60, 50, 60], SERVICE);
const MEDIUM = preset([6, 30, 15, 60, 25, 90], SERVICE);
const HIGH = preset([4, 60, 10, 120, 15, 120], SERVICE);
const limits: DetectionLimits = {
  tcpDistinctPorts: { min: 3, max: 1000 }, udpDistinctPorts: { min: 10, max: 1000 }, sensitiveTcpDistinctPorts: { min: 2, max: 12 },
  tcpAttempts: { min: 3, max: 1000 }, udpAttempts: { min: 10, max: 1000 }, windowSeconds: { min: 10, max: 1800 },
  servicePort: { min: 1, max: 65535 }, serviceNameMaxLength: 64, customServiceMaxCount: 2,
};
const reply = (change: Record<string, unknown> = {}, values: Record<string, unknown> = {}) => ({
  preset: "medium",
  values: { ...MEDIUM, portScanDetectionEnabled: true, sensitiveServiceDetectionEnabled: true, ...values },
  presets: { low: LOW, medium: MEDIUM, high: HIGH },
  serviceThresholds: { sensitiveTcpDistinctPorts: 3, sensitiveTcpAttempts: 5, sensitiveUdpAttempts: 20, sensitivePortWindowSeconds: 300, sensitiveWarningMultiplier: 8 },
  servicePolicies: [{ name: "SMB", protocol: "tcp", port: 445, enabled: true, level: "high", predefined: true }],
  limits,
  ...change,
});

describe("the detection settings parser", () => {
  it("reads a well-formed reply", () => {
    const parsed = parseDetectionSettings(reply());
    expect(parsed.preset).toBe("medium");
    expect(parsed.values.sensitiveServiceDetectionEnabled).toBe(true);
    expect(parsed.servicePolicies[0]).toEqual({ name: "SMB", protocol: "tcp", port: 445, enabled: true, level: "high", predefined: true });
  });
  it.each([
    ["an unknown preset", reply({ preset: "extreme" }), DETECTION_TEXTS.preset],
    ["a threshold of 2.5", reply({}, { tcpProbeDistinctPorts: 2.5 }), DETECTION_TEXTS.invalid],
    ["a threshold as text", reply({}, { tcpScanWindowSeconds: "60" }), DETECTION_TEXTS.invalid],
    ["no service detection switch", reply({}, { sensitiveServiceDetectionEnabled: undefined }), DETECTION_TEXTS.switches],
    ["a switch that is not a boolean", reply({}, { portScanDetectionEnabled: 1 }), DETECTION_TEXTS.invalid],
    ["policies that are not a list", reply({ servicePolicies: {} }), DETECTION_TEXTS.policyList],
    ["a policy of protocol icmp", reply({ servicePolicies: [{ name: "x", protocol: "icmp", port: 1, enabled: true, level: "normal", predefined: false }] }), DETECTION_TEXTS.policy],
    ["a policy with a fractional port", reply({ servicePolicies: [{ name: "x", protocol: "tcp", port: 1.5, enabled: true, level: "normal", predefined: false }] }), DETECTION_TEXTS.invalid],
    ["a range of min 10 and max 5", reply({ limits: { ...limits, windowSeconds: { min: 10, max: 5 } } }), DETECTION_TEXTS.range],
  ])("refuses %s", (_name, value, text) => {
    expect(() => parseDetectionSettings(value)).toThrow(text);
  });
  it("keeps a policy name with markup as plain text", () => {
    const name = "<img src=x onerror=alert(1)>";
    expect(parseDetectionSettings(reply({ servicePolicies: [{ name, protocol: "udp", port: 9, enabled: false, level: "normal", predefined: false }] })).servicePolicies[0].name).toBe(name);
  });
});

describe("threshold validation and preset matching", () => {
  const draft = (change: Record<string, string> = {}) => ({ ...draftFromThresholds(MEDIUM), ...change });
  it("puts the range text on a field outside its range or not whole", () => {
    for (const text of ["2", "1001", "6.5", "", "abc"]) {
      const { errors, numbers } = validateThresholds(t, draft({ tcpProbeDistinctPorts: text }), limits);
      expect(errors.tcpProbeDistinctPorts).toBe("Enter a value from 3 to 1000.");
      expect(numbers).toBeNull();
    }
  });
  it("wants scan ports above probe ports, on the scan field", () => {
    const { errors } = validateThresholds(t, draft({ tcpProbeDistinctPorts: "15" }), limits);
    expect(errors).toEqual({ tcpScanDistinctPorts: "The TCP scan threshold must be greater than the probe threshold." });
  });
  it("wants the scan window at least the probe window, on the scan window", () => {
    const { errors } = validateThresholds(t, draft({ tcpProbeWindowSeconds: "61" }), limits);
    expect(errors).toEqual({ tcpScanWindowSeconds: "The TCP scan window must be at least as long as the probe window." });
    expect(validateThresholds(t, draft({ tcpProbeWindowSeconds: "60" }), limits).numbers).not.toBeNull();
  });
  it.each([
    [draftFromThresholds(LOW), "low"],
    [draftFromThresholds(HIGH), "high"],
    [draft({ sensitiveTcpAttempts: "9" }), "medium"],
    [draft({ udpScanWindowSeconds: "91" }), "custom"],
    [draft({ tcpProbeDistinctPorts: "x" }), "custom"],
  ])("matches %j to %s over the six scan values", (value, expected) => {
    expect(matchingPreset(validateThresholds(t, value, limits).numbers, { low: LOW, medium: MEDIUM, high: HIGH })).toBe(expected);
  });
  it("applies a TCP group only when its fields and their order are valid", () => {
    expect(appliedGroup("tcp", draft({ tcpProbeDistinctPorts: "15" }), MEDIUM, limits)).toBeNull();
    expect(appliedGroup("tcp", draft({ tcpProbeDistinctPorts: "7" }), MEDIUM, limits)?.tcpProbeDistinctPorts).toBe(7);
    // another group's invalid draft does not stop this one
    expect(appliedGroup("udp", draft({ tcpProbeDistinctPorts: "x", udpScanDistinctPorts: "30" }), MEDIUM, limits)).toEqual({ ...MEDIUM, udpScanDistinctPorts: 30 });
  });
});

describe("service list validation", () => {
  let id = 0;
  const entry = (change: Partial<ServiceDraft>): ServiceDraft => ({ clientId: `c${++id}`, name: "Service", protocol: "tcp", port: 8000 + id, enabled: true, level: "normal", predefined: false, ...change });
  const errorsOf = (list: ServiceDraft[]) => validateServices(t, list, limits);
  it.each([
    ["blank", "   "],
    ["too long", "x".repeat(65)],
    ["with a control character", "Web\u0007"],
    ["with DEL", "Web\u007f"],
  ])("refuses a %s name", (_name, name) => {
    const service = entry({ name });
    const check = errorsOf([service]);
    expect(check.entries.get(service.clientId)?.name).toBe("Enter a name from 1 to 64 characters.");
    expect(check.values).toBeNull();
  });
  it.each([0, 65536, 80.5, ""])("refuses port %j", (port) => {
    const service = entry({ port: port as number | "" });
    expect(errorsOf([service]).entries.get(service.clientId)?.port).toBe("Enter a port from 1 to 65535.");
  });
  it("marks both entries of a duplicate and not a same port of the other protocol", () => {
    const [a, b, c] = [entry({ port: 445, predefined: true }), entry({ port: 445 }), entry({ port: 445, protocol: "udp" })];
    const check = errorsOf([a, b, c]);
    expect(check.entries.get(a.clientId)?.duplicate).toBe("This connection type and port are already in the list.");
    expect(check.entries.get(b.clientId)?.duplicate).toBe("This connection type and port are already in the list.");
    expect(check.entries.has(c.clientId)).toBe(false);
  });
  it("refuses more custom services than allowed, predefined ones not counted", () => {
    const check = errorsOf([entry({ predefined: true }), entry({}), entry({}), entry({})]);
    expect(check.listError).toBe("At most 2 custom services are allowed.");
    expect(errorsOf([entry({ predefined: true }), entry({}), entry({})]).listError).toBe("");
  });
  it("gives trimmed values for a valid list and validates nothing without limits", () => {
    expect(errorsOf([entry({ name: "  Web  ", port: 8443 })]).values).toEqual([{ name: "Web", protocol: "tcp", port: 8443, enabled: true, level: "normal", predefined: false }]);
    expect(validateServices(t, [entry({ name: "" })], null)).toEqual({ listError: "", entries: new Map(), values: null });
  });
});
