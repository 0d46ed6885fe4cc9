/** Unix seconds as a medium date and short time in the locale; 0, negative or absent is unknown (""). */
export function formatUnixDateTime(seconds: unknown, locale: string): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "";
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(seconds * 1000);
  } catch {
    return new Intl.DateTimeFormat("en", { dateStyle: "medium", timeStyle: "short" }).format(seconds * 1000);
  }
}
