import { useT } from "../../../i18n";
import { dateTimeFormat } from "../../../lib/date-format";
import { observationTimeText } from "./observation-time";

/** A signal's or an observation's time, relative, with the local date and time on hover. */
export function ObservationTime({ time, now, locale, relativeTimeLocale, checked }: { time: number; now: number; locale: string; relativeTimeLocale: string; checked: boolean }) {
  const t = useT();
  const date = new Date(time);
  if (!Number.isFinite(date.getTime())) return null;
  return (
    <time
      className="shrink-0 text-xs text-muted-foreground"
      dateTime={date.toISOString()}
      title={dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" }).format(date)}
    >
      {observationTimeText(t, time, now, relativeTimeLocale, checked)}
    </time>
  );
}
