import { invoke } from "../bridge/native-bridge";
import type { Translate } from "../i18n";
import { formatCount } from "../lib/traffic-formatters";
import { asRecord, parseJsonText } from "../lib/normalise";

export interface StorageRange {
  min: number;
  max: number;
}

export interface DiscardStorage {
  retentionHours: number;
  chatterRetentionHours: number;
  maxRows: number;
  limits: { retentionHours: StorageRange; maxRows: StorageRange };
}

export type DiscardStorageValues = Pick<DiscardStorage, "retentionHours" | "chatterRetentionHours" | "maxRows">;

export const INVALID_STORAGE = "The service returned invalid discard storage settings.";
export const INVALID_STORAGE_RANGE = "The service returned an invalid discard storage range.";

export const RETENTION_HOURS = [24, 48, 168, 336, 720] as const;
export const CHATTER_HOURS = [-1, 24, 6] as const;
export const MAX_ROWS = [10_000, 50_000, 100_000, 250_000, 500_000, 1_000_000, 2_000_000] as const;

function integer(value: unknown): number {
  if (typeof value !== "number" || !Number.isInteger(value)) throw new Error(INVALID_STORAGE);
  return value;
}

function range(value: unknown): StorageRange {
  const record = asRecord(value);
  const parsed = { min: integer(record.min), max: integer(record.max) };
  if (parsed.max < parsed.min) throw new Error(INVALID_STORAGE_RANGE);
  return parsed;
}

const within = (value: number, limits: StorageRange) => value >= limits.min && value <= limits.max;

/** The strict reading of a storage reply: a reply that breaks a rule is refused as a whole. */
export function parseDiscardStorage(reply: unknown): DiscardStorage {
  const record = asRecord(reply);
  const limits = asRecord(record.limits);
  const values = {
    retentionHours: integer(record.retentionHours),
    chatterRetentionHours: integer(record.chatterRetentionHours),
    maxRows: integer(record.maxRows),
  };
  const parsed = { ...values, limits: { retentionHours: range(limits.retentionHours), maxRows: range(limits.maxRows) } };
  if (
    !within(parsed.retentionHours, parsed.limits.retentionHours) ||
    parsed.chatterRetentionHours < -1 ||
    parsed.chatterRetentionHours > parsed.retentionHours ||
    !within(parsed.maxRows, parsed.limits.maxRows)
  ) {
    throw new Error(INVALID_STORAGE);
  }
  return parsed;
}

export const getDiscardStorage = async () => parseDiscardStorage(parseJsonText(await invoke("get_discard_storage")));
export const setDiscardStorage = async (values: DiscardStorageValues) =>
  parseDiscardStorage(
    parseJsonText(
      await invoke("set_discard_storage", {
        requestJson: JSON.stringify({ retentionHours: values.retentionHours, chatterRetentionHours: values.chatterRetentionHours, maxRows: values.maxRows }),
      }),
    ),
  );

/** What choosing a retention sends: background history longer than the new retention follows it (-1). */
export function valuesForRetention(current: DiscardStorageValues, retentionHours: number): DiscardStorageValues {
  return { ...current, retentionHours, chatterRetentionHours: current.chatterRetentionHours > retentionHours ? -1 : current.chatterRetentionHours };
}

/** The fixed values followed by the current one when it is not among them (shown as custom). */
export function withCurrent(fixed: readonly number[], current: number | null): { value: number; custom: boolean }[] {
  const options = fixed.map((value) => ({ value, custom: false }));
  if (current !== null && !fixed.includes(current)) options.push({ value: current, custom: true });
  return options;
}

/** Background-history choices: "same as history" and the fixed hours that fit the retention, plus the current value. */
export function chatterChoices(retentionHours: number | null, current: number | null): { value: number; custom: boolean }[] {
  const limit = retentionHours ?? 48;
  const fitting = CHATTER_HOURS.filter((hours) => hours === -1 || hours <= limit);
  return withCurrent(fitting, current);
}

const RETENTION_KEYS: Record<number, string> = { 24: "oneDay", 48: "twoDays", 168: "oneWeek", 336: "twoWeeks", 720: "thirtyDays" };
const CHATTER_KEYS: Record<number, string> = { [-1]: "match", 0: "immediate", 24: "oneDay", 6: "sixHours" };

export function retentionLabel(t: Translate, hours: number, custom: boolean): string {
  return custom || !RETENTION_KEYS[hours] ? t("settings.discards.customHoursCustom", { count: hours }) : t(`settings.discards.retention.${RETENTION_KEYS[hours]}`);
}

export function chatterLabel(t: Translate, hours: number, custom: boolean): string {
  return custom && !CHATTER_KEYS[hours] ? t("settings.discards.customHoursCustom", { count: hours }) : t(`settings.discards.chatter.${CHATTER_KEYS[hours]}`);
}

/** "{{formattedCount}} events", the count grouped for the UI language, and marked when it is a custom value. */
export function maxRowsLabel(t: Translate, rows: number, custom: boolean, language: string): string {
  return t(custom ? "settings.discards.eventsOptionCustom" : "settings.discards.eventsOption", { count: rows, formattedCount: formatCount(rows, language) });
}
