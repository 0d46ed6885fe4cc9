import type { Translate } from "../i18n";
import {
  THRESHOLD_FIELDS,
  type DetectionLimits,
  type DetectionPreset,
  type DetectionSettings,
  type RangeName,
  type ServicePolicy,
  type ThresholdField,
  type Thresholds,
} from "../security/security-detection";
import type { ServiceProtocol } from "../security/watched-services";

export type ThresholdDraft = Record<ThresholdField, string>;
export type ThresholdErrors = Partial<Record<ThresholdField, string>>;

export const FIELD_RANGE: Record<ThresholdField, RangeName> = {
  tcpProbeDistinctPorts: "tcpDistinctPorts",
  tcpProbeWindowSeconds: "windowSeconds",
  tcpScanDistinctPorts: "tcpDistinctPorts",
  tcpScanWindowSeconds: "windowSeconds",
  udpScanDistinctPorts: "udpDistinctPorts",
  udpScanWindowSeconds: "windowSeconds",
  sensitiveTcpDistinctPorts: "sensitiveTcpDistinctPorts",
  sensitiveTcpAttempts: "tcpAttempts",
  sensitiveUdpAttempts: "udpAttempts",
  sensitivePortWindowSeconds: "windowSeconds",
};

export const FIELD_UNIT: Record<ThresholdField, "ports" | "seconds" | "attempts"> = {
  tcpProbeDistinctPorts: "ports",
  tcpProbeWindowSeconds: "seconds",
  tcpScanDistinctPorts: "ports",
  tcpScanWindowSeconds: "seconds",
  udpScanDistinctPorts: "ports",
  udpScanWindowSeconds: "seconds",
  sensitiveTcpDistinctPorts: "ports",
  sensitiveTcpAttempts: "attempts",
  sensitiveUdpAttempts: "attempts",
  sensitivePortWindowSeconds: "seconds",
};

export const THRESHOLD_GROUPS = {
  tcp: ["tcpProbeDistinctPorts", "tcpProbeWindowSeconds", "tcpScanDistinctPorts", "tcpScanWindowSeconds"],
  udp: ["udpScanDistinctPorts", "udpScanWindowSeconds"],
  services: ["sensitiveTcpDistinctPorts", "sensitiveTcpAttempts", "sensitiveUdpAttempts", "sensitivePortWindowSeconds"],
} as const satisfies Record<string, readonly ThresholdField[]>;
export type ThresholdGroup = keyof typeof THRESHOLD_GROUPS;

const SCAN_FIELDS: readonly ThresholdField[] = [...THRESHOLD_GROUPS.tcp, ...THRESHOLD_GROUPS.udp];
const FIXED_PRESETS = ["low", "medium", "high"] as const;

/** A whole number within the range, else null; blank and fractional texts are not numbers. */
export function wholeNumber(text: string, range: { min: number; max: number }): number | null {
  const trimmed = text.trim();
  if (!/^[+-]?\d+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isSafeInteger(value) && value >= range.min && value <= range.max ? value : null;
}

export const draftFromThresholds = (values: Thresholds): ThresholdDraft =>
  Object.fromEntries(THRESHOLD_FIELDS.map((field) => [field, String(values[field])])) as ThresholdDraft;

/** Field errors of the draft, and its numbers when there is none. */
export function validateThresholds(t: Translate, draft: ThresholdDraft, limits: DetectionLimits): { errors: ThresholdErrors; numbers: Thresholds | null } {
  const errors: ThresholdErrors = {};
  const numbers: Partial<Thresholds> = {};
  for (const field of THRESHOLD_FIELDS) {
    const range = limits[FIELD_RANGE[field]];
    const value = wholeNumber(draft[field], range);
    if (value === null) errors[field] = t("settings.security.validation.range", { min: range.min, max: range.max });
    else numbers[field] = value;
  }
  if (Object.keys(errors).length === 0) {
    const n = numbers as Thresholds;
    if (n.tcpScanDistinctPorts <= n.tcpProbeDistinctPorts) errors.tcpScanDistinctPorts = t("settings.security.validation.scanPorts");
    else if (n.tcpScanWindowSeconds < n.tcpProbeWindowSeconds) errors.tcpScanWindowSeconds = t("settings.security.validation.scanWindow");
  }
  return { errors, numbers: Object.keys(errors).length === 0 ? (numbers as Thresholds) : null };
}

/** The first fixed preset whose six scan values equal the numbers, else "custom". */
export function matchingPreset(numbers: Thresholds | null, presets: DetectionSettings["presets"]): DetectionPreset {
  if (!numbers) return "custom";
  return FIXED_PRESETS.find((name) => SCAN_FIELDS.every((field) => presets[name][field] === numbers[field])) ?? "custom";
}

/** The draft with a preset's scan values; a missing draft takes all ten. */
export function draftWithPreset(draft: ThresholdDraft | null, preset: Thresholds): ThresholdDraft {
  const full = draftFromThresholds(preset);
  if (!draft) return full;
  const next = { ...draft };
  for (const field of SCAN_FIELDS) next[field] = full[field];
  return next;
}

export const groupDirty = (group: ThresholdGroup, draft: ThresholdDraft, stored: Thresholds) =>
  THRESHOLD_GROUPS[group].some((field) => draft[field] !== String(stored[field]));

/** The stored thresholds with the group's fields from the draft, or null when they cannot be applied. */
export function appliedGroup(group: ThresholdGroup, draft: ThresholdDraft, stored: Thresholds, limits: DetectionLimits): Thresholds | null {
  const next = { ...stored };
  for (const field of THRESHOLD_GROUPS[group]) {
    const value = wholeNumber(draft[field], limits[FIELD_RANGE[field]]);
    if (value === null) return null;
    next[field] = value;
  }
  if (group === "tcp" && (next.tcpScanDistinctPorts <= next.tcpProbeDistinctPorts || next.tcpScanWindowSeconds < next.tcpProbeWindowSeconds)) return null;
  return next;
}

export interface ServiceDraft {
  clientId: string;
  name: string;
  protocol: ServiceProtocol;
  port: number | "";
  enabled: boolean;
  level: "normal" | "high";
  predefined: boolean;
}

export const serviceDrafts = (policies: readonly ServicePolicy[]): ServiceDraft[] =>
  policies.map((p, index) => ({ ...p, clientId: `${p.predefined ? "predefined" : "custom"}:${p.protocol}:${p.port}:${index}` }));

export const newServiceDraft = (): ServiceDraft => ({
  clientId: crypto.randomUUID(),
  name: "",
  protocol: "tcp",
  port: "",
  enabled: true,
  level: "normal",
  predefined: false,
});

export interface ServiceErrors {
  name?: string;
  port?: string;
  duplicate?: string;
}

export interface ServiceListCheck {
  listError: string;
  entries: Map<string, ServiceErrors>;
  values: ServicePolicy[] | null;
}

// C0 controls and DEL
// eslint-disable-next-line no-control-regex
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f]/;

/** Validates a service list; without limits nothing is validated (and nothing can be saved). */
export function validateServices(t: Translate, list: readonly ServiceDraft[], limits: DetectionLimits | null): ServiceListCheck {
  const entries = new Map<string, ServiceErrors>();
  if (!limits) return { listError: "", entries, values: null };
  const customCount = list.filter((entry) => !entry.predefined).length;
  const listError = customCount > limits.customServiceMaxCount ? t("settings.security.services.validation.maxCustom", { max: limits.customServiceMaxCount }) : "";
  const seen = new Map<string, string>();
  const errorsOf = (clientId: string) => {
    let errors = entries.get(clientId);
    if (!errors) entries.set(clientId, (errors = {}));
    return errors;
  };
  for (const entry of list) {
    const name = entry.name.trim();
    if (name.length === 0 || name.length > limits.serviceNameMaxLength || CONTROL_CHARACTER.test(name)) {
      errorsOf(entry.clientId).name = t("settings.security.services.validation.name", { max: limits.serviceNameMaxLength });
    }
    const port = entry.port === "" ? null : wholeNumber(String(entry.port), limits.servicePort);
    if (port === null) {
      errorsOf(entry.clientId).port = t("settings.security.services.validation.port");
      continue;
    }
    const identity = `${entry.protocol}:${port}`;
    const earlier = seen.get(identity);
    if (earlier !== undefined) {
      const duplicate = t("settings.security.services.validation.duplicate");
      errorsOf(earlier).duplicate = duplicate;
      errorsOf(entry.clientId).duplicate = duplicate;
    } else seen.set(identity, entry.clientId);
  }
  const valid = listError === "" && entries.size === 0;
  const values = valid
    ? list.map((e) => ({ name: e.name.trim(), protocol: e.protocol, port: e.port as number, enabled: e.enabled, level: e.level, predefined: e.predefined }))
    : null;
  return { listError, entries, values };
}
