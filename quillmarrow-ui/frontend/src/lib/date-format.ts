const formats = new Map<string, Intl.DateTimeFormat>();

/** One formatter per locale and options: building one costs far more than formatting with it. */
export function dateTimeFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const id = `${locale}|${JSON.stringify(options)}`;
  let format = formats.get(id);
  if (!format) {
    try {
      format = new Intl.DateTimeFormat(locale, options);
    } catch {
      format = new Intl.DateTimeFormat("en", options);
    }
    formats.set(id, format);
  }
  return format;
}

/** Unix seconds as a medium date and short time in the locale; 0, negative or absent is unknown (""). */
export function formatUnixDateTime(seconds: unknown, locale: string): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds <= 0) return "";
  return dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(seconds * 1000);
}
