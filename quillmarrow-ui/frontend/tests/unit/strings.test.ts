import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
// @ts-expect-error plain JavaScript module shared with the generator
import { bundleEntries, bundleModule, flatten, pluralCategories } from "../../scripts/bundle-plan.mjs";
import { i18n, initTranslations, translate } from "../../src/i18n";

const root = join(__dirname, "..", "..");
const english = JSON.parse(readFileSync(join(root, "strings/en.json"), "utf8"));
const translations = JSON.parse(readFileSync(join(root, "strings/translations.json"), "utf8"));
const englishKeys: string[] = flatten(english).map(([key]: [string]) => key);
const SECTION_COUNTS: Record<string, number> = {
  about: 38, app: 1, appError: 5, appInfo: 55, apps: 97, common: 13, connection: 3, connectionRequest: 20, devices: 122,
  discards: 184, dns: 25, emergencyStop: 17, firewallControl: 6, navigation: 12, noise: 6, overview: 162, pages: 22,
  pending: 31, router: 61, routers: 20, security: 192, settings: 210, stats: 71, tray: 10, updates: 29, realtime: 88,
};
const FEW_KEYS = ["zh-Hans", "ja", "ko", "id", "vi"];

describe("the English table", () => {
  it("has 1,500 keys in the 26 sections and 54 plural families", () => {
    expect(englishKeys).toHaveLength(1500);
    const counts: Record<string, number> = {};
    for (const key of englishKeys) counts[key.split(".")[0]] = (counts[key.split(".")[0]] ?? 0) + 1;
    expect(counts).toEqual(SECTION_COUNTS);
    expect(englishKeys.filter((k) => k.endsWith("_other"))).toHaveLength(54);
  });
});

describe.each(Object.keys(pluralCategories))("bundle %s", (code) => {
  const bundle = new Map<string, string>(bundleEntries(english, code, translations));
  const present = englishKeys.filter((key) => bundle.has(key));
  const few = FEW_KEYS.includes(code);
  it("has the shipped counts", () => {
    expect(present).toHaveLength(few ? 1360 : 1412);
    expect(present.filter((key) => bundle.get(key) === "")).toHaveLength(few ? 151 : 158);
    expect(englishKeys.filter((key) => key.startsWith("connectionRequest.") && bundle.has(key))).toEqual([]);
  });
  it("carries its plural suffixes and its translated keys", () => {
    const suffixes = new Set([...bundle.keys()].map((k) => /_(zero|one|two|few|many|other)$/.exec(k)?.[1]).filter(Boolean));
    expect([...suffixes].sort()).toEqual([...pluralCategories[code]].sort());
    for (const [key, text] of Object.entries(translations[code] as Record<string, string>)) expect(bundle.get(key)).toBe(text);
  });
  it("matches the generated module", () => {
    expect(readFileSync(join(root, `src/i18n/bundles/${code}.ts`), "utf8")).toBe(bundleModule(english, code, translations));
  });
});

describe("lookups", () => {
  beforeAll(async () => {
    (globalThis as { document?: unknown }).document = { documentElement: { lang: "", dir: "" } };
    await initTranslations();
    for (const code of ["de", "ja", "fr"]) {
      i18n.addResourceBundle(code, "ui", (await import(`../../src/i18n/bundles/${code}.ts`)).default, true, true);
    }
  });
  it("uses the German zero form or else English", () => {
    expect(translate("de", "apps.selection.selectedCount", { count: 0, formattedCount: "0" })).toBe("0 selected");
  });
  it("picks the Japanese other form for one", () => {
    expect(translate("ja", "pending.connectionCount", { count: 1 })).toBe("1 connections waiting");
  });
  it("falls back to English for a missing key and to the default or key for an unknown one", () => {
    expect(translate("fr", "connectionRequest.title")).toBe(translate("en", "connectionRequest.title"));
    expect(translate("fr", "no.such.key", { defaultValue: "Fallback" })).toBe("Fallback");
    expect(translate("fr", "no.such.key")).toBe("no.such.key");
  });
  it("never shows an empty text", () => {
    const bundle = new Map<string, string>(bundleEntries(english, "de", translations));
    const empty = [...bundle.entries()].find(([, text]) => text === "")![0];
    expect(translate("de", empty)).not.toBe("");
  });
  it("shows translated text", () => expect(translate("de", "navigation.securityEvents")).toBe("Sicherheitsereignisse"));
});
