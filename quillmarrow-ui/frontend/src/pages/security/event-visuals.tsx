import type { Translate } from "../../i18n";
import { BAND_SOLID, BAND_TEXT, bandLabel, bandTone, eventPresentation, severityBand } from "../../security/security-event-presentation";
import type { SecurityEvent } from "../../security/security-event-records";
import { Tip } from "../../ui/overlays";
import { Badge, cx } from "../../ui/primitives";

/** The event's category icon in a round badge of its band's colour at 15 %. */
export function EventIcon({ t, event, size = "sm" }: { t: Translate; event: SecurityEvent; size?: "sm" | "lg" }) {
  const row = eventPresentation(t, event);
  const band = severityBand(event.severity);
  const tone = bandTone(band);
  const Icon = row.icon;
  return (
    <Tip label={row.explanation}>
      <span
        role="img"
        aria-label={bandLabel(t, band)}
        data-band={band}
        className={cx("relative flex shrink-0 items-center justify-center rounded-full", size === "lg" ? "h-10 w-10" : "h-8 w-8", BAND_TEXT[tone])}
      >
        <span aria-hidden className={cx("absolute inset-0 rounded-full opacity-15", BAND_SOLID[tone])} />
        <Icon className={cx("relative", size === "lg" ? "h-5 w-5" : "h-4 w-4")} aria-hidden />
      </span>
    </Tip>
  );
}

export function BandBadge({ t, severity }: { t: Translate; severity: number }) {
  const band = severityBand(severity);
  return <Badge tone={bandTone(band)}>{bandLabel(t, band)}</Badge>;
}

/** Addresses and MACs read left to right in every language. */
export const Mono = ({ children, className }: { children: string; className?: string }) => (
  <span dir="ltr" className={cx("font-mono", className)}>
    {children}
  </span>
);
