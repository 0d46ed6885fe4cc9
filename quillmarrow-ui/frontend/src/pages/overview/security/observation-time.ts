import type { Translate } from "../../../i18n";

const HOUR_MS = 3600_000;
const MINUTE_MS = 60_000;
const formats = new Map<string, Intl.RelativeTimeFormat>();

function relativeFormat(locale: string, numeric: "auto" | "always"): Intl.RelativeTimeFormat {
  const id = `${locale}|${numeric}`;
  let format = formats.get(id);
  if (!format) {
    try {
      format = new Intl.RelativeTimeFormat(locale, { numeric });
    } catch {
      format = new Intl.RelativeTimeFormat("en", { numeric });
    }
    formats.set(id, format);
  }
  return format;
}

function elapsedUnits(time: number, now: number): { unit: "hour" | "minute"; n: number } {
  const elapsed = Math.max(0, now - time);
  const unit = elapsed >= HOUR_MS ? "hour" : "minute";
  return { unit, n: Math.floor(elapsed / (unit === "hour" ? HOUR_MS : MINUTE_MS)) };
}

/** What the shown text depends on: two times with the same step read the same. */
export function observationStep(time: number | undefined, now: number): string {
  if (time === undefined) return "";
  const { unit, n } = elapsedUnits(time, now);
  return `${unit}${n}`;
}

/**
 * "Checked now", "Checked 5 minutes ago" for a check; "Observed about 1 minute ago" for
 * anything else, which never reads as now: what was observed lies in the past.
 */
export function observationTimeText(t: Translate, time: number, now: number, locale: string, checked: boolean): string {
  const { unit, n } = elapsedUnits(time, now);
  // the platform says "this minute" for 0 minutes; 0 seconds is its "now"
  if (checked) return t("overview.security.checkedTime", { time: n === 0 ? relativeFormat(locale, "auto").format(0, "second") : relativeFormat(locale, "auto").format(-n, unit) });
  return t("overview.security.observedTime", { time: relativeFormat(locale, "always").format(-Math.max(1, n), unit) });
}

/** Signals whose time is when Quillmarrow last looked rather than when something happened. */
export const isCheckSignal = (id: string) => id === "no-incoming" || id.startsWith("router:");
