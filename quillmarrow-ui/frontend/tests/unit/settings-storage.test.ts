import { beforeAll, describe, expect, it } from "vitest";
import { i18n, initTranslations, translate } from "../../src/i18n";
import {
  INVALID_STORAGE,
  INVALID_STORAGE_RANGE,
  RETENTION_HOURS,
  chatterChoices,
  maxRowsLabel,
  parseDiscardStorage,
  valuesForRetention,
  withCurrent,
} from "../../src/settings/discard-storage";

const limits = { retentionHours: { min: 1, max: 720 }, maxRows: { min: 10000, max: 2000000 } };
const reply = (change: Record<string, unknown> = {}) => ({ retentionHours: 48, chatterRetentionHours: -1, maxRows: 100000, limits, ...change });

describe("the discard storage parser", () => {
  it.each([
    ["a fractional retention", reply({ retentionHours: 24.5 }), INVALID_STORAGE],
    ["a text for the rows", reply({ maxRows: "100000" }), INVALID_STORAGE],
    ["a missing background value", reply({ chatterRetentionHours: undefined }), INVALID_STORAGE],
    ["a fractional limit", reply({ limits: { ...limits, maxRows: { min: 10000.5, max: 2000000 } } }), INVALID_STORAGE],
    ["a retention range whose max is below its min", reply({ limits: { ...limits, retentionHours: { min: 100, max: 10 } } }), INVALID_STORAGE_RANGE],
    ["a retention above its limit", reply({ retentionHours: 721 }), INVALID_STORAGE],
    ["rows below their limit", reply({ maxRows: 9999 }), INVALID_STORAGE],
    ["a huge row count", reply({ maxRows: 1e300 }), INVALID_STORAGE],
    ["background -2", reply({ chatterRetentionHours: -2 }), INVALID_STORAGE],
    ["background above the retention", reply({ retentionHours: 24, chatterRetentionHours: 25 }), INVALID_STORAGE],
    ["no reply object", null, INVALID_STORAGE],
  ])("refuses %s", (_name, value, text) => {
    expect(() => parseDiscardStorage(value)).toThrow(text);
  });
  it.each([-1, 0, 1, 48])("takes background %i with a retention of 48", (chatter) => {
    expect(parseDiscardStorage(reply({ chatterRetentionHours: chatter })).chatterRetentionHours).toBe(chatter);
  });
});

describe("the retention and background coupling", () => {
  it("keeps a background of 24 when the retention goes from 168 to 24", () => {
    expect(valuesForRetention({ retentionHours: 168, chatterRetentionHours: 24, maxRows: 100000 }, 24)).toEqual({ retentionHours: 24, chatterRetentionHours: 24, maxRows: 100000 });
  });
  it("sends -1 when a custom background of 48 is longer than the new retention of 24", () => {
    expect(valuesForRetention({ retentionHours: 168, chatterRetentionHours: 48, maxRows: 100000 }, 24).chatterRetentionHours).toBe(-1);
  });
  it("keeps a background of 0", () => {
    expect(valuesForRetention({ retentionHours: 168, chatterRetentionHours: 0, maxRows: 100000 }, 24).chatterRetentionHours).toBe(0);
  });
  it("offers no retention of 6 hours", () => {
    expect(withCurrent(RETENTION_HOURS, 168).map((o) => o.value)).toEqual([24, 48, 168, 336, 720]);
  });
  it.each([
    [24, 24, [-1, 24, 6]],
    [12, -1, [-1, 6]],
    [5, -1, [-1]],
    [null, -1, [-1, 24, 6]],
    [168, 48, [-1, 24, 6, 48]],
    [168, 0, [-1, 24, 6, 0]],
  ])("with a retention of %s and background %s offers %j", (retention, current, expected) => {
    expect(chatterChoices(retention, current).map((o) => o.value)).toEqual(expected);
  });
  it("marks only the appended value as custom", () => {
    expect(withCurrent([10000, 50000], 75000)).toEqual([{ value: 10000, custom: false }, { value: 50000, custom: false }, { value: 75000, custom: true }]);
  });
});

describe("event count labels", () => {
  beforeAll(async () => {
    (globalThis as { document?: unknown }).document = { documentElement: { lang: "", dir: "" } };
    await initTranslations();
    i18n.addResourceBundle("de", "ui", (await import("../../src/i18n/bundles/de.ts")).default, true, true);
  });
  it("groups 75000 for English and German and marks it custom", () => {
    const en = (key: string, options?: Record<string, unknown>) => translate("en", key, options);
    const de = (key: string, options?: Record<string, unknown>) => translate("de", key, options);
    expect(maxRowsLabel(en, 75000, true, "en")).toBe("75,000 events (custom)");
    expect(maxRowsLabel(de, 75000, true, "de")).toContain("75.000");
    expect(maxRowsLabel(en, 100000, false, "en")).toBe("100,000 events");
  });
});
