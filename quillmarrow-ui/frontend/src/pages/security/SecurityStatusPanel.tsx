import { CircleHelp, ShieldAlert, ShieldCheck, ShieldX } from "lucide-react";
import { useT } from "../../i18n";
import { severityBand } from "../../security/security-event-presentation";
import { heroState, needsReview, securityEventsStore, type SecurityEventsSnapshot } from "../../stores/security-events-store";
import { InfoHoverCard } from "../../ui/overlays";
import { Button, cx } from "../../ui/primitives";

const LOOK = {
  high: { icon: ShieldX, frame: "border-destructive tint-destructive", tone: "text-destructive" },
  warning: { icon: ShieldAlert, frame: "border-warning tint-warning", tone: "text-warning" },
  ok: { icon: ShieldCheck, frame: "border-success tint-success", tone: "text-success" },
} as const;

// the pop-up opens on hover at once and stays a moment after the pointer leaves
const EXPLAIN_CLOSE_MS = 120;

export function SecurityStatusPanel({ snapshot, connected }: { snapshot: SecurityEventsSnapshot; connected: boolean }) {
  const t = useT();
  const state = heroState(snapshot);
  const look = LOOK[state];
  const Icon = look.icon;
  const openWarnings = snapshot.threats.filter((e) => needsReview(e) && severityBand(e.severity) === "warning").length;
  const title =
    state === "high"
      ? t("security.hero.high.title")
      : state === "warning"
        ? t("security.hero.warning.title", { count: openWarnings })
        : t("security.hero.ok.title");
  const ids = snapshot.unacknowledgedIds;
  const busy = snapshot.acking.size > 0 || snapshot.muting.size > 0;
  return (
    <div data-testid="security-status" data-state={state} className={cx("flex flex-wrap items-center gap-4 rounded-lg border p-4", look.frame)}>
      <Icon className={cx("h-8 w-8 shrink-0", look.tone)} aria-hidden />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1">
          <h2 className={cx("font-semibold", look.tone)}>{title}</h2>
          <InfoHoverCard
            closeDelay={EXPLAIN_CLOSE_MS}
            width="20rem"
            trigger={
              <button type="button" aria-label={t("security.hero.explainLabel")} className="rounded text-muted-foreground hover:text-foreground">
                <CircleHelp className="h-4 w-4" aria-hidden />
              </button>
            }
          >
            <p className="font-medium">{t("security.hero.explainTitle")}</p>
            <p className="mt-1 text-muted-foreground">{t(`security.hero.explain.${state}`)}</p>
          </InfoHoverCard>
        </div>
        <p className="text-sm text-muted-foreground">{t(`security.hero.${state}.description`)}</p>
      </div>
      {ids.length > 0 && (
        <Button
          variant={state === "high" ? "destructive" : "outline"}
          size="sm"
          disabled={!connected || busy}
          onClick={() => void securityEventsStore.acknowledge(ids)}
        >
          {t("security.hero.acknowledgeAll", { count: ids.length })}
        </Button>
      )}
    </div>
  );
}
