import { invoke } from "../bridge/native-bridge";
import { asRecord, isRecord, parseJsonText } from "../lib/normalise";
import type { ServiceProtocol } from "./watched-services";

export const THRESHOLD_FIELDS = [
  "tcpProbeDistinctPorts",
  "tcpProbeWindowSeconds",
  "tcpScanDistinctPorts",
  "tcpScanWindowSeconds",
  "udpScanDistinctPorts",
  "udpScanWindowSeconds",
  "sensitiveTcpDistinctPorts",
  "sensitiveTcpAttempts",
  "sensitiveUdpAttempts",
  "sensitivePortWindowSeconds",
] as const;
export type ThresholdField = (typeof THRESHOLD_FIELDS)[number];
export type Thresholds = Record<ThresholdField, number>;

export interface DetectionValues extends Thresholds {
  portScanDetectionEnabled: boolean;
  sensitiveServiceDetectionEnabled: boolean;
}

export type DetectionPreset = "low" | "medium" | "high" | "custom";
export const PRESET_NAMES: readonly DetectionPreset[] = ["low", "medium", "high", "custom"];

export interface ServicePolicy {
  name: string;
  protocol: ServiceProtocol;
  port: number;
  enabled: boolean;
  level: "normal" | "high";
  predefined: boolean;
}

export interface Range {
  min: number;
  max: number;
}

export const RANGE_NAMES = ["tcpDistinctPorts", "udpDistinctPorts", "sensitiveTcpDistinctPorts", "tcpAttempts", "udpAttempts", "windowSeconds", "servicePort"] as const;
export type RangeName = (typeof RANGE_NAMES)[number];

export interface DetectionLimits extends Record<RangeName, Range> {
  serviceNameMaxLength: number;
  customServiceMaxCount: number;
}

export interface ServiceThresholds {
  sensitiveTcpDistinctPorts: number;
  sensitiveTcpAttempts: number;
  sensitiveUdpAttempts: number;
  sensitivePortWindowSeconds: number;
  sensitiveWarningMultiplier: number;
}

export interface DetectionSettings {
  preset: DetectionPreset;
  values: DetectionValues;
  presets: Record<"low" | "medium" | "high", Thresholds>;
  serviceThresholds: ServiceThresholds;
  servicePolicies: ServicePolicy[];
  limits: DetectionLimits;
}

export const DETECTION_TEXTS = {
  preset: "The service returned an invalid security detection preset.",
  invalid: "The service returned invalid security detection settings.",
  switches: "Update the Quillmarrow service to use detection category switches.",
  policyList: "The service returned an invalid sensitive service policy list.",
  policy: "The service returned an invalid sensitive service policy.",
  range: "The service returned an invalid security detection range.",
} as const;

const fail = (message: string): never => {
  throw new Error(message);
};

function integer(value: unknown): number {
  return typeof value === "number" && Number.isInteger(value) ? value : fail(DETECTION_TEXTS.invalid);
}

function thresholds(value: unknown): Thresholds {
  const record = asRecord(value);
  return Object.fromEntries(THRESHOLD_FIELDS.map((field) => [field, integer(record[field])])) as Thresholds;
}

function categorySwitch(record: Record<string, unknown>, key: string): boolean {
  if (record[key] === undefined) fail(DETECTION_TEXTS.switches);
  const value = record[key];
  return typeof value === "boolean" ? value : fail(DETECTION_TEXTS.invalid);
}

function policy(value: unknown): ServicePolicy {
  const record = asRecord(value);
  const valid =
    isRecord(value) &&
    typeof record.name === "string" &&
    (record.protocol === "tcp" || record.protocol === "udp") &&
    (record.level === "normal" || record.level === "high") &&
    typeof record.enabled === "boolean" &&
    typeof record.predefined === "boolean";
  if (!valid) fail(DETECTION_TEXTS.policy);
  return {
    name: record.name as string,
    protocol: record.protocol as ServiceProtocol,
    port: integer(record.port),
    enabled: record.enabled as boolean,
    level: record.level as "normal" | "high",
    predefined: record.predefined as boolean,
  };
}

/** The strict reading of both detection replies, in the order of its rules. */
export function parseDetectionSettings(reply: unknown): DetectionSettings {
  const record = asRecord(reply);
  const preset = PRESET_NAMES.find((name) => name === record.preset) ?? fail(DETECTION_TEXTS.preset);
  const valuesRecord = asRecord(record.values);
  const presetsRecord = asRecord(record.presets);
  const serviceRecord = asRecord(record.serviceThresholds);
  const limitsRecord = asRecord(record.limits);
  const values = thresholds(valuesRecord);
  const presets = { low: thresholds(presetsRecord.low), medium: thresholds(presetsRecord.medium), high: thresholds(presetsRecord.high) };
  const serviceThresholds: ServiceThresholds = {
    sensitiveTcpDistinctPorts: integer(serviceRecord.sensitiveTcpDistinctPorts),
    sensitiveTcpAttempts: integer(serviceRecord.sensitiveTcpAttempts),
    sensitiveUdpAttempts: integer(serviceRecord.sensitiveUdpAttempts),
    sensitivePortWindowSeconds: integer(serviceRecord.sensitivePortWindowSeconds),
    sensitiveWarningMultiplier: integer(serviceRecord.sensitiveWarningMultiplier),
  };
  const ranges = Object.fromEntries(
    RANGE_NAMES.map((name) => {
      const range = asRecord(limitsRecord[name]);
      return [name, { min: integer(range.min), max: integer(range.max) }];
    }),
  ) as Record<RangeName, Range>;
  const limits: DetectionLimits = {
    ...ranges,
    serviceNameMaxLength: integer(limitsRecord.serviceNameMaxLength),
    customServiceMaxCount: integer(limitsRecord.customServiceMaxCount),
  };
  // the policies' ports are integers too, so their check comes with the other numbers
  if (Array.isArray(record.servicePolicies)) for (const entry of record.servicePolicies) integer(asRecord(entry).port);
  const switches = {
    portScanDetectionEnabled: categorySwitch(valuesRecord, "portScanDetectionEnabled"),
    sensitiveServiceDetectionEnabled: categorySwitch(valuesRecord, "sensitiveServiceDetectionEnabled"),
  };
  if (!Array.isArray(record.servicePolicies)) fail(DETECTION_TEXTS.policyList);
  const servicePolicies = (record.servicePolicies as unknown[]).map(policy);
  if (RANGE_NAMES.some((name) => ranges[name].max < ranges[name].min)) fail(DETECTION_TEXTS.range);
  return { preset, values: { ...values, ...switches }, presets, serviceThresholds, servicePolicies, limits };
}

export const getSecurityDetection = async () => parseDetectionSettings(parseJsonText(await invoke("get_security_detection")));

export async function saveSecurityDetection({ values, servicePolicies }: { values: DetectionValues; servicePolicies: readonly ServicePolicy[] }) {
  const body = {
    ...Object.fromEntries(THRESHOLD_FIELDS.map((field) => [field, values[field]])),
    portScanDetectionEnabled: values.portScanDetectionEnabled,
    sensitiveServiceDetectionEnabled: values.sensitiveServiceDetectionEnabled,
    servicePolicies: servicePolicies.map((p) => ({ name: p.name, protocol: p.protocol, port: p.port, enabled: p.enabled, level: p.level, predefined: p.predefined })),
  };
  return parseDetectionSettings(parseJsonText(await invoke("set_security_detection", { requestJson: JSON.stringify(body) })));
}
