import { useCallback, useEffect, useState } from "react";
import { useT } from "../../i18n";
import { clearedFilters, type DiscardFilters } from "../../discards/discard-records";
import { discardsStore } from "../../stores/discards-store";
import { useStoreValue } from "../../stores/store";
import { SegmentedChoice } from "../../ui/SegmentedChoice";
import { EventLog } from "./EventLog";
import { DiscardOverviewView } from "./overview/DiscardOverviewView";
import type { DiscardEvidence, DiscardsView, OverviewSection } from "./discard-view";

export interface DiscardsPageProps {
  locale: string;
  relativeTimeLocale: string;
  evidence: DiscardEvidence | null;
  view: DiscardsView;
  onViewChange: (view: DiscardsView) => void;
  onOpenStorageSettings: () => void;
  onClearEvidence: () => void;
  onOpenApp: (appId: number) => void;
}

const searchTextOf = (filters: DiscardFilters) => filters.remoteAddr ?? filters.process ?? "";

/** While evidence is shown the log holds its filters; leaving restores the earlier ones exactly. */
function useEvidenceMode(evidence: DiscardEvidence | null, setSearch: (text: string) => void): void {
  const key = evidence ? JSON.stringify(evidence) : "";
  useEffect(() => {
    if (!evidence) return;
    const remembered = discardsStore.getSnapshot().filters;
    setSearch(evidence.filters.remoteAddr ?? "");
    discardsStore.setEvidenceActive(true);
    discardsStore.replaceFilters({ ...clearedFilters(remembered.windowSeconds), ...evidence.filters, windowSeconds: evidence.windowSeconds });
    return () => {
      discardsStore.setEvidenceActive(false);
      setSearch(searchTextOf(remembered));
      discardsStore.replaceFilters({ ...clearedFilters(remembered.windowSeconds), ...remembered });
    };
  }, [key]);
}

export default function DiscardsPage({ locale, relativeTimeLocale, evidence, view, onViewChange, onOpenStorageSettings, onClearEvidence, onOpenApp }: DiscardsPageProps) {
  const t = useT();
  const windowSeconds = useStoreValue(discardsStore, (s) => s.filters.windowSeconds);
  const [search, setSearch] = useState(() => searchTextOf(discardsStore.getSnapshot().filters));
  const showsLog = evidence !== null || view.mode === "events";
  useEvidenceMode(evidence, setSearch);

  useEffect(() => {
    discardsStore.setActive(showsLog);
    return () => discardsStore.setActive(false);
  }, [showsLog]);

  const showEvents = useCallback(
    (selection: Partial<DiscardFilters>) => {
      setSearch(selection.remoteAddr ?? "");
      onViewChange({ ...view, mode: "events" });
      discardsStore.replaceFilters({ ...clearedFilters(windowSeconds), ...selection });
    },
    [view, windowSeconds, onViewChange],
  );

  const showSection = useCallback((section: OverviewSection) => onViewChange({ mode: "overview", section }), [onViewChange]);

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="discards-page" data-mode={showsLog ? "events" : "overview"}>
      {!evidence && (
        <div>
          <SegmentedChoice
            label={t("discards.view.label", { defaultValue: "Blocked activity view" })}
            value={view.mode}
            options={[
              { value: "overview", label: t("discards.view.overview", { defaultValue: "Overview" }) },
              { value: "events", label: t("discards.view.eventLog", { defaultValue: "Event log" }) },
            ]}
            onChange={(mode) => mode !== view.mode && onViewChange({ ...view, mode })}
          />
        </div>
      )}
      {showsLog ? (
        <EventLog
          evidence={evidence}
          search={search}
          locale={locale}
          relativeTimeLocale={relativeTimeLocale}
          onSearchChange={setSearch}
          onClearEvidence={onClearEvidence}
          onOpenApp={onOpenApp}
        />
      ) : (
        <DiscardOverviewView
          locale={locale}
          relativeTimeLocale={relativeTimeLocale}
          windowSeconds={windowSeconds}
          activeSection={view.section}
          onSectionChange={showSection}
          onOpenStorageSettings={onOpenStorageSettings}
          onShowEvents={showEvents}
        />
      )}
    </div>
  );
}
