import { TriangleAlert } from "lucide-react";
import { useState } from "react";
import { useT } from "../../../i18n";
import { coverageIds, coverageState, dismissalStorage } from "../../../discards/coverage";
import type { DiscardOverview } from "../../../discards/discard-overview-records";
import { dateTimeFormat } from "../../../lib/date-format";
import { formatCount } from "../../../lib/traffic-formatters";
import { Dialog, DialogTitle } from "../../../ui/overlays";
import { Button } from "../../../ui/primitives";

function RecordingDetails({ overview, locale, open, onOpenChange, onDismiss }: { overview: DiscardOverview; locale: string; open: boolean; onOpenChange: (open: boolean) => void; onDismiss: () => void }) {
  const t = useT();
  const time = (ms: number) => dateTimeFormat(locale, { dateStyle: "short", timeStyle: "medium" }).format(ms);
  const dropped = overview.telemetry?.droppedEventCount ?? 0;
  return (
    <Dialog open={open} onOpenChange={onOpenChange} className="flex max-w-lg flex-col gap-3" label={t("discards.coverage.details")}>
      <DialogTitle className="text-lg font-semibold">{t("discards.coverage.details")}</DialogTitle>
      <p className="text-sm text-muted-foreground">{t("discards.coverage.explanation")}</p>
      <ul className="flex max-h-64 flex-col gap-2 overflow-y-auto text-sm" data-testid="coverage-lines">
        {overview.captureLosses.map((loss) => (
          <li key={loss.id || `${loss.firstSeen}`}>
            {t("discards.coverage.interval", { countText: formatCount(loss.droppedEvents, locale) })
              .replace("<first seen>", time(loss.firstSeen))
              .replace("<last seen>", time(loss.lastSeen))}
          </li>
        ))}
        {overview.totals.metadataLoss > 0 && <li>{t("discards.coverage.metadataDetails", { countText: formatCount(overview.totals.metadataLoss, locale) })}</li>}
        {dropped > 0 && <li className="text-muted-foreground">{t("discards.coverage.historical", { countText: formatCount(dropped, locale) })}</li>}
      </ul>
      <div className="flex justify-end">
        <Button variant="outline" size="sm" onClick={onDismiss}>
          {t("discards.coverage.dismiss")}
        </Button>
      </div>
    </Dialog>
  );
}

/** The alert for records the period could not keep, until its ids are dismissed. */
export function CoverageWarnings({ overview, locale }: { overview: DiscardOverview; locale: string }) {
  const t = useT();
  const [dismissed, setDismissed] = useState(() => dismissalStorage.read());
  const [detailsOpen, setDetailsOpen] = useState(false);
  const state = coverageState(overview, dismissed);
  if (!state.visible && !detailsOpen) return null;
  const dismiss = () => {
    setDismissed(dismissalStorage.dismiss(coverageIds(overview)));
    setDetailsOpen(false);
  };
  const buttons = (
    <div className="flex gap-2">
      <Button variant="outline" size="xs" onClick={() => setDetailsOpen(true)}>
        {t("discards.coverage.details")}
      </Button>
      <Button variant="ghost" size="xs" onClick={dismiss}>
        {t("discards.coverage.dismiss")}
      </Button>
    </div>
  );
  return (
    <>
      {state.visible &&
        (state.alert ? (
          <div role="status" className="tint-warning flex items-center gap-2 rounded-md border border-warning p-2 text-sm" data-testid="coverage-alert">
            <TriangleAlert className="h-4 w-4 shrink-0 text-warning" aria-hidden />
            <span className="flex-1">{state.alert === "loss" ? t("discards.coverage.loss") : t("discards.coverage.metadata")}</span>
            {buttons}
          </div>
        ) : (
          <div className="flex justify-end" data-testid="coverage-buttons">
            {buttons}
          </div>
        ))}
      <RecordingDetails overview={overview} locale={locale} open={detailsOpen} onOpenChange={setDetailsOpen} onDismiss={dismiss} />
    </>
  );
}
