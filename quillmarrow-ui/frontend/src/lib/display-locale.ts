import type { UserFormatLocale } from "../bridge/shell-commands";

export function applyHourCycle(tag: string, hourCycle?: string): string {
  if (!hourCycle) return tag;
  const stripped = tag.replace(/-hc-(h11|h12|h23|h24)/i, "");
  // the extension test looks at the tag as given: removing its only keyword leaves a bare "-u"
  return tag.includes("-u-") ? `${stripped}-hc-${hourCycle}` : `${stripped}-u-hc-${hourCycle}`;
}

function accepted(tag: string): boolean {
  try {
    return (
      Intl.DateTimeFormat.supportedLocalesOf([tag]).length > 0 && Intl.NumberFormat.supportedLocalesOf([tag]).length > 0
    );
  } catch {
    return false;
  }
}

export function resolveDisplayLocale(uiLanguage: string, userLocale?: UserFormatLocale | null): string {
  const candidates: string[] = [];
  if (userLocale?.locale) {
    candidates.push(applyHourCycle(userLocale.locale, userLocale.hourCycle), userLocale.locale);
  }
  if (typeof navigator !== "undefined") {
    candidates.push(...(navigator.languages ?? []), navigator.language);
  }
  candidates.push(uiLanguage);
  return candidates.find((tag) => typeof tag === "string" && tag !== "" && accepted(tag)) ?? uiLanguage;
}
