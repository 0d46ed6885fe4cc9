import { invoke } from "../bridge/native-bridge";
import type { Translate } from "../i18n";
import { asRecord, flag, num, parseJsonText, text, type JsonRecord } from "../lib/normalise";
import { listOf } from "./discard-records";

// The service's background (noise) patterns: routine chatter that is shown as known
// background traffic and left out of scan detection.

export type NoisePatternSource = "builtin" | "user" | "ai";

export interface NoisePatternEntry {
  id: number;
  source: NoisePatternSource;
  enabled: boolean;
  key: string;
  label: string;
  description: string;
  direction: number;
  zone: number;
  addressFamily: number;
  protocol: number;
  localPortMin: number;
  localPortMax: number;
  remotePortMin: number;
  remotePortMax: number;
  localAddrClass: number;
  remoteAddrClass: number;
  createdAt: number;
}

// −1 matches anything / no bound
const any = (value: unknown) => num(value, -1);

export const parseNoisePattern = (item: JsonRecord): NoisePatternEntry => ({
  id: num(item.id),
  source: item.source === "user" || item.source === "ai" ? item.source : "builtin",
  enabled: flag(item.enabled),
  key: text(item.key),
  label: text(item.label),
  description: text(item.description),
  direction: any(item.direction),
  zone: any(item.zone),
  addressFamily: any(item.addressFamily),
  protocol: any(item.protocol),
  localPortMin: any(item.localPortMin),
  localPortMax: any(item.localPortMax),
  remotePortMin: any(item.remotePortMin),
  remotePortMax: any(item.remotePortMax),
  localAddrClass: num(item.localAddrClass),
  remoteAddrClass: num(item.remoteAddrClass),
  createdAt: num(item.createdAt) * 1000,
});

export const listNoisePatterns = async (): Promise<NoisePatternEntry[]> =>
  listOf(asRecord(parseJsonText(await invoke("list_noise_patterns"))).patterns, parseNoisePattern);

export async function setNoisePatternEnabled(id: number, enabled: boolean): Promise<boolean> {
  const updated = asRecord(parseJsonText(await invoke("set_noise_pattern_enabled", { id, enabled }))).updated;
  return typeof updated === "number" && updated > 0;
}

/** A built-in pattern's own translation when a bundle has one, else the service's label. */
export const noisePatternLabel = (t: Translate, key: string, label: string): string =>
  key ? t(`noise.pattern.${key}`, { defaultValue: label }) : label;

const SOURCE_LABELS: Record<NoisePatternSource, [string, string]> = {
  user: ["noise.source.user", "Custom"],
  ai: ["noise.source.ai", "AI"],
  builtin: ["noise.source.builtin", "Built-in"],
};
export const noiseSourceLabel = (t: Translate, source: NoisePatternSource): string => t(SOURCE_LABELS[source][0], { defaultValue: SOURCE_LABELS[source][1] });
