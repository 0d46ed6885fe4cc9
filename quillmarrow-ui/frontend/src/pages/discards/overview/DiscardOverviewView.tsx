import { RefreshCw, ShieldCheck, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useT } from "../../../i18n";
import type { DiscardCause, DiscardFilters } from "../../../discards/discard-records";
import { discardOverviewStore, usableOverview, useDiscardOverview } from "../../../stores/discard-overview-store";
import { Button, Card, Skeleton } from "../../../ui/primitives";
import BackgroundPatternsDialog from "../BackgroundPatternsDialog";
import type { OverviewSection } from "../discard-view";
import { BackgroundSection } from "./BackgroundSection";
import { CategoryNav } from "./CategoryNav";
import { causePackets } from "./CauseTiles";
import { CoverageWarnings } from "./CoverageWarnings";
import { GlanceView } from "./GlanceView";
import { OverviewHeaderCard } from "./OverviewHeaderCard";
import { causeSelection, type OverviewRow, type Selection } from "./overview-rows";
import { SectionList } from "./SectionList";
import { SelectionSheet } from "./SelectionSheet";

const CLOCK_MS = 30_000;

export interface DiscardOverviewViewProps {
  locale: string;
  relativeTimeLocale: string;
  windowSeconds: number;
  activeSection: OverviewSection;
  onSectionChange: (section: OverviewSection) => void;
  onOpenStorageSettings: () => void;
  onShowEvents: (filters: Partial<DiscardFilters>) => void;
}

function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function Placeholder() {
  const t = useT();
  return (
    <div className="flex flex-col gap-3" data-testid="discard-overview-loading" aria-busy="true">
      <p className="flex items-center gap-2 text-sm text-muted-foreground">
        <RefreshCw className="h-4 w-4 animate-spin" aria-hidden />
        {t("discards.overview.loading", { defaultValue: "Preparing your traffic overview…" })}
      </p>
      <Skeleton className="h-28 w-full" />
      <div className="flex gap-3">
        <Skeleton className="h-64 w-52" />
        <Skeleton className="h-64 flex-1" />
      </div>
    </div>
  );
}

function ErrorPanel({ error, onRetry }: { error: string; onRetry: () => void }) {
  const t = useT();
  return (
    <Card className="flex flex-col items-center gap-2 p-8 text-center" data-testid="discard-overview-error">
      <TriangleAlert className="h-8 w-8 text-warning" aria-hidden />
      <p className="text-sm font-medium">{t("discards.overview.errorTitle", { defaultValue: "Overview could not be prepared" })}</p>
      <p className="break-words text-sm text-muted-foreground">{error}</p>
      <Button variant="outline" size="sm" onClick={onRetry}>
        {t("common.retry", { defaultValue: "Try again" })}
      </Button>
    </Card>
  );
}

/** The period's blocked activity explained by cause, app, address, port, ICMP message and rule. */
export function DiscardOverviewView({ locale, relativeTimeLocale, windowSeconds, activeSection, onSectionChange, onOpenStorageSettings, onShowEvents }: DiscardOverviewViewProps) {
  const t = useT();
  const snapshot = useDiscardOverview();
  const now = useClock();
  const [selection, setSelection] = useState<Selection | null>(null);
  const [patternsOpen, setPatternsOpen] = useState(false);
  useEffect(() => discardOverviewStore.ensure(windowSeconds), [windowSeconds]);
  const refresh = useCallback((regenerate = false) => void discardOverviewStore.refresh(windowSeconds, regenerate), [windowSeconds]);
  const openRow = useCallback((row: OverviewRow) => setSelection(row.selection()), []);
  const openPatterns = useCallback(() => setPatternsOpen(true), []);
  const totals = snapshot.overview?.totals;
  const openCause = useCallback((cause: DiscardCause) => totals && setSelection(causeSelection(t, cause, causePackets(totals, cause))), [totals, t]);
  const overview = usableOverview(snapshot, windowSeconds);
  const dialogs = (
    <>
      <SelectionSheet selection={selection} locale={locale} onClose={() => setSelection(null)} onShowEvents={(chosen) => onShowEvents(chosen.filters)} />
      <BackgroundPatternsDialog open={patternsOpen} onOpenChange={setPatternsOpen} />
    </>
  );
  if (!overview) {
    if (snapshot.status === "error") return <ErrorPanel error={snapshot.error} onRetry={() => refresh()} />;
    return <Placeholder />;
  }
  const coverage = <CoverageWarnings key={overview.generatedAt} overview={overview} locale={locale} />;
  if (overview.totals.events === 0) {
    return (
      <div className="flex flex-col gap-3" data-testid="discard-overview">
        {coverage}
        <Card className="flex flex-col items-center gap-2 p-8 text-center" data-testid="discard-overview-empty">
          <ShieldCheck className="h-8 w-8 text-success" aria-hidden />
          <p className="text-sm font-medium">{t("discards.coverage.empty")}</p>
          <p className="text-sm text-muted-foreground">
            {t("discards.overview.emptyDescription", { defaultValue: "Quillmarrow did not record any traffic that Windows blocked or could not deliver during this time." })}
          </p>
          <Button variant="outline" size="sm" onClick={() => refresh()} data-testid="discard-overview-refresh">
            {t("common.refresh", { defaultValue: "Refresh" })}
          </Button>
        </Card>
        {dialogs}
      </div>
    );
  }
  const loading = snapshot.status === "loading";
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto" data-testid="discard-overview">
      <OverviewHeaderCard
        overview={overview}
        locale={locale}
        loading={loading}
        stale={snapshot.stale}
        onRefresh={refresh}
        onManagePatterns={openPatterns}
        onOpenStorageSettings={onOpenStorageSettings}
        onOpenCause={openCause}
      />
      {snapshot.status === "error" && (
        <div role="alert" className="flex items-center gap-2 text-sm text-destructive" data-testid="discard-overview-error-strip">
          <TriangleAlert className="h-4 w-4 shrink-0" aria-hidden />
          <span className="flex-1 break-words">{snapshot.error}</span>
          <Button variant="outline" size="xs" onClick={() => refresh()}>
            {t("common.retry", { defaultValue: "Try again" })}
          </Button>
        </div>
      )}
      {coverage}
      <div className="flex min-h-[24rem] flex-1 gap-4">
        <CategoryNav overview={overview} active={activeSection} locale={locale} onSelect={onSectionChange} />
        {activeSection === "glance" ? (
          <GlanceView overview={overview} locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} onOpen={openRow} onSectionChange={onSectionChange} />
        ) : activeSection === "background" ? (
          <BackgroundSection overview={overview} locale={locale} onManagePatterns={openPatterns} />
        ) : (
          <SectionList key={activeSection} overview={overview} section={activeSection} locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} onOpen={openRow} />
        )}
      </div>
      {dialogs}
    </div>
  );
}
