import { RefreshCw } from "lucide-react";
import { useT } from "../../i18n";
import { DISCARD_QUERY_WINDOWS } from "../../security/security-detail-model";
import { discardOverviewStore } from "../../stores/discard-overview-store";
import { discardsStore } from "../../stores/discards-store";
import { useStoreValue } from "../../stores/store";
import { Button } from "../../ui/primitives";
import { SegmentedChoice } from "../../ui/SegmentedChoice";

/** The period shared by the overview and the event log, and the refresh of whichever is shown. */
export function DiscardsHeaderActions({ connected, showsLog }: { connected: boolean; showsLog: boolean }) {
  const t = useT();
  const windowSeconds = useStoreValue(discardsStore, (s) => s.filters.windowSeconds);
  const label = t("discards.refresh");
  return (
    <div className="flex items-center gap-2" data-testid="discards-header-actions">
      <SegmentedChoice
        label={t("discards.window.label", { defaultValue: "Period" })}
        value={String(windowSeconds)}
        options={DISCARD_QUERY_WINDOWS.map((seconds) => {
          const hours = seconds / 3600;
          return { value: String(seconds), label: t(`discards.window.${hours}h`, { defaultValue: `${hours} h` }) };
        })}
        onChange={(choice) => {
          if (Number(choice) !== windowSeconds) discardsStore.setFilters({ windowSeconds: Number(choice) });
        }}
      />
      <Button
        variant="ghost"
        size="icon"
        aria-label={label}
        title={label}
        disabled={!connected}
        onClick={() => (showsLog ? void discardsStore.refresh() : void discardOverviewStore.refresh(windowSeconds))}
      >
        <RefreshCw className="h-4 w-4" aria-hidden />
      </Button>
    </div>
  );
}
