import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next, useTranslation } from "react-i18next";
import english from "../../strings/en.json";
import { languageDirection, readLanguagePreference, resolveActiveLanguage, supportedLanguages } from "../languages";

type Tree = { [name: string]: string | Tree };

const bundleLoaders: Record<string, () => Promise<{ default: Tree }>> = {
  cs: () => import("./bundles/cs"),
  es: () => import("./bundles/es"),
  fr: () => import("./bundles/fr"),
  de: () => import("./bundles/de"),
  "zh-Hans": () => import("./bundles/zh-Hans"),
  hi: () => import("./bundles/hi"),
  ar: () => import("./bundles/ar"),
  "pt-BR": () => import("./bundles/pt-BR"),
  ru: () => import("./bundles/ru"),
  ja: () => import("./bundles/ja"),
  ko: () => import("./bundles/ko"),
  id: () => import("./bundles/id"),
  tr: () => import("./bundles/tr"),
  vi: () => import("./bundles/vi"),
  pl: () => import("./bundles/pl"),
};

export const i18n: I18n = i18next.createInstance();
export const englishTable = english as Tree;

let setup: Promise<void> | null = null;

export function applyDocumentLanguage(code: string): void {
  document.documentElement.lang = code;
  document.documentElement.dir = languageDirection(code);
}

export function initTranslations(): Promise<void> {
  setup ??= (async () => {
    const active = resolveActiveLanguage(readLanguagePreference());
    const resources: Record<string, { ui: Tree }> = { en: { ui: englishTable } };
    if (active !== "en") resources[active] = { ui: (await bundleLoaders[active]()).default };
    applyDocumentLanguage(active);
    await i18n.use(initReactI18next).init({
      defaultNS: "ui",
      ns: ["ui"],
      fallbackLng: "en",
      resources,
      lng: active,
      supportedLngs: supportedLanguages.map((l) => l.code),
      returnEmptyString: false,
      interpolation: { escapeValue: false, prefix: "{{", suffix: "}}" },
      react: { useSuspense: false },
    });
  })();
  return setup;
}

export async function ensureLanguageLoaded(code: string): Promise<void> {
  await initTranslations();
  if (i18n.hasResourceBundle(code, "ui") || !bundleLoaders[code]) return;
  i18n.addResourceBundle(code, "ui", (await bundleLoaders[code]()).default, true, true);
}

export interface LookupOptions {
  count?: number;
  defaultValue?: string;
  [name: string]: unknown;
}

function leaf(tree: Tree | undefined, key: string): string | undefined {
  let node: string | Tree | undefined = tree;
  for (const part of key.split(".")) {
    if (node === undefined || typeof node === "string") return undefined;
    node = node[part];
  }
  return typeof node === "string" && node !== "" ? node : undefined;
}

function pluralKey(key: string, count: number, language: string): string {
  if (count === 0 && leaf(englishTable, `${key}_zero`) !== undefined) return `${key}_zero`;
  let category = "other";
  try {
    category = new Intl.PluralRules(language).select(count);
  } catch {
    // an unknown language keeps "other"
  }
  return `${key}_${category}`;
}

/**
 * The active language's text, else English, else the default text, else the key;
 * then "{{name}}" placeholders are filled in. Empty texts count as missing.
 */
export function translate(language: string, key: string, options: LookupOptions = {}): string {
  const tree = i18n.getResourceBundle?.(language, "ui") as Tree | undefined;
  let found: string | undefined;
  if (typeof options.count === "number") {
    found = leaf(tree, pluralKey(key, options.count, language));
    found ??= leaf(englishTable, pluralKey(key, options.count, "en"));
  }
  found ??= leaf(tree, key) ?? leaf(englishTable, key) ?? options.defaultValue ?? key;
  return found.replace(/\{\{\s*(\w+)\s*\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(options, name) ? String(options[name]) : whole,
  );
}

export type Translate = (key: string, options?: LookupOptions) => string;

/** Lookup bound to the active language; re-renders its caller when the language changes. */
export function useT(): Translate {
  const { i18n: instance } = useTranslation("ui", { i18n });
  const language = instance.language ?? "en";
  return (key, options) => translate(language, key, options);
}

export const activeTranslate: Translate = (key, options) => translate(i18n.language ?? "en", key, options);
