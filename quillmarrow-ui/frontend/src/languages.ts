export interface SupportedLanguage {
  code: string;
  englishName: string;
  nativeName: string;
  direction: "ltr" | "rtl";
}

export const LANGUAGE_STORAGE_KEY = "quillmarrow-language";

export const supportedLanguages: readonly SupportedLanguage[] = [
  { code: "en", englishName: "English", nativeName: "English", direction: "ltr" },
  { code: "cs", englishName: "Czech", nativeName: "Čeština", direction: "ltr" },
  { code: "es", englishName: "Spanish", nativeName: "Español", direction: "ltr" },
  { code: "fr", englishName: "French", nativeName: "Français", direction: "ltr" },
  { code: "de", englishName: "German", nativeName: "Deutsch", direction: "ltr" },
  { code: "zh-Hans", englishName: "Chinese (Simplified)", nativeName: "简体中文", direction: "ltr" },
  { code: "hi", englishName: "Hindi", nativeName: "हिन्दी", direction: "ltr" },
  { code: "ar", englishName: "Arabic", nativeName: "العربية", direction: "rtl" },
  { code: "pt-BR", englishName: "Portuguese (Brazil)", nativeName: "Português (Brasil)", direction: "ltr" },
  { code: "ru", englishName: "Russian", nativeName: "Русский", direction: "ltr" },
  { code: "ja", englishName: "Japanese", nativeName: "日本語", direction: "ltr" },
  { code: "ko", englishName: "Korean", nativeName: "한국어", direction: "ltr" },
  { code: "id", englishName: "Indonesian", nativeName: "Bahasa Indonesia", direction: "ltr" },
  { code: "tr", englishName: "Turkish", nativeName: "Türkçe", direction: "ltr" },
  { code: "vi", englishName: "Vietnamese", nativeName: "Tiếng Việt", direction: "ltr" },
  { code: "pl", englishName: "Polish", nativeName: "Polski", direction: "ltr" },
];

export const isSupportedLanguage = (code: string): boolean => supportedLanguages.some((l) => l.code === code);

export const languageDirection = (code: string): "ltr" | "rtl" =>
  supportedLanguages.find((l) => l.code === code)?.direction ?? "ltr";

export function readLanguagePreference(): string {
  try {
    const stored = localStorage.getItem(LANGUAGE_STORAGE_KEY);
    return stored !== null && isSupportedLanguage(stored) ? stored : "system";
  } catch {
    return "system";
  }
}

const byLowerCase = (tag: string) => supportedLanguages.find((l) => l.code.toLowerCase() === tag.toLowerCase())?.code;

export function resolveSystemLanguage(tag: string | undefined | null): string {
  if (!tag) return "en";
  const dashed = tag.replace("_", "-");
  const exact = byLowerCase(dashed);
  if (exact) return exact;
  const base = dashed.split("-")[0].toLowerCase();
  if (base === "zh") return "zh-Hans";
  if (base === "pt") return "pt-BR";
  return byLowerCase(base) ?? "en";
}

export function resolveActiveLanguage(preference: string): string {
  if (preference !== "system") return preference;
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  return resolveSystemLanguage(nav?.languages?.[0] ?? nav?.language ?? "en");
}
