import { ChevronRight, CircleCheck, CircleDashed, CircleX, Info, TriangleAlert, type LucideIcon } from "lucide-react";
import { memo } from "react";
import { useT } from "../../../i18n";
import { cx, VisuallyHidden } from "../../../ui/primitives";
import { isCheckSignal, observationStep } from "./observation-time";
import { ObservationTime } from "./ObservationTime";
import type { OverviewSignal, SignalTone } from "./overview-signals";

const TONE_LOOK: Record<SignalTone, { icon: LucideIcon; colour: string }> = {
  success: { icon: CircleCheck, colour: "text-success" },
  info: { icon: Info, colour: "text-info" },
  warning: { icon: TriangleAlert, colour: "text-warning" },
  stale: { icon: TriangleAlert, colour: "text-muted-foreground" },
  alert: { icon: CircleX, colour: "text-destructive" },
  muted: { icon: CircleDashed, colour: "text-muted-foreground" },
};

export interface SignalRowProps {
  signal: OverviewSignal;
  withDescription: boolean;
  now: number;
  locale: string;
  relativeTimeLocale: string;
  onActivate: (signal: OverviewSignal) => void;
}

function SignalRowView({ signal, withDescription, now, locale, relativeTimeLocale, onActivate }: SignalRowProps) {
  const t = useT();
  const look = TONE_LOOK[signal.tone];
  const Icon = look.icon;
  const body = (
    <>
      <Icon className={cx("mt-0.5 h-4 w-4 shrink-0", look.colour)} aria-hidden />
      {signal.tone === "alert" && <VisuallyHidden>{t("security.severity.high")}</VisuallyHidden>}
      {signal.tone === "warning" && <VisuallyHidden>{t("security.severity.warning")}</VisuallyHidden>}
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="break-words text-sm font-medium" data-testid="signal-title">{signal.title}</span>
        {withDescription && <span className="break-words text-xs text-muted-foreground" data-testid="signal-description">{signal.description}</span>}
      </span>
      {signal.time !== undefined && (
        <ObservationTime time={signal.time} now={now} locale={locale} relativeTimeLocale={relativeTimeLocale} checked={isCheckSignal(signal.id)} />
      )}
      {signal.action && <ChevronRight className="mt-0.5 h-4 w-4 shrink-0 text-muted-foreground rtl:rotate-180" aria-hidden />}
    </>
  );
  const frame = "flex w-full min-w-0 items-start gap-2 rounded-md px-2 py-1.5 text-start";
  return (
    <li data-testid="overview-signal" data-signal={signal.id} data-tone={signal.tone}>
      {signal.action ? (
        <button type="button" className={cx(frame, "hover:bg-accent")} onClick={() => onActivate(signal)}>
          {body}
        </button>
      ) : (
        <div className={frame}>{body}</div>
      )}
    </li>
  );
}

// A refresh draws again only the rows whose signal or shown time changed.
const sameRow = (a: SignalRowProps, b: SignalRowProps) =>
  a.signal === b.signal &&
  a.withDescription === b.withDescription &&
  a.locale === b.locale &&
  a.relativeTimeLocale === b.relativeTimeLocale &&
  a.onActivate === b.onActivate &&
  observationStep(a.signal.time, a.now) === observationStep(b.signal.time, b.now);

export const SignalRow = memo(SignalRowView, sameRow);
