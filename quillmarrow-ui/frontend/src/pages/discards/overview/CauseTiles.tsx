import { Ban, CircleHelp, PlugZap, Waves, type LucideIcon } from "lucide-react";
import { useT } from "../../../i18n";
import type { OverviewTotals } from "../../../discards/discard-overview-records";
import { DISCARD_CAUSES, type DiscardCause } from "../../../discards/discard-records";
import { formatCount } from "../../../lib/traffic-formatters";
import { cx } from "../../../ui/primitives";
import { causeLabel } from "./overview-texts";

const TILE: Record<DiscardCause, { icon: LucideIcon; tone: string; packets: keyof OverviewTotals }> = {
  blockingRule: { icon: Ban, tone: "text-destructive", packets: "blockingRule" },
  background: { icon: Waves, tone: "text-success", packets: "background" },
  transportFailure: { icon: PlugZap, tone: "text-warning", packets: "transportFailure" },
  unclassified: { icon: CircleHelp, tone: "text-muted-foreground", packets: "unclassified" },
};

export const causePackets = (totals: OverviewTotals, cause: DiscardCause) => totals[TILE[cause].packets];

/** The four causes with their packet counts; each opens its selection sheet. */
export function CauseTiles({ totals, locale, onOpen }: { totals: OverviewTotals; locale: string; onOpen: (cause: DiscardCause) => void }) {
  const t = useT();
  return (
    <div className="grid grid-cols-2 gap-2 xl:grid-cols-4" data-testid="discard-cause-tiles">
      {DISCARD_CAUSES.map((cause) => {
        const { icon: Icon, tone } = TILE[cause];
        return (
          <button
            key={cause}
            type="button"
            data-cause={cause}
            onClick={() => onOpen(cause)}
            className="flex items-center gap-3 rounded-lg border border-border bg-card p-3 text-start hover:bg-accent"
          >
            <Icon className={cx("h-5 w-5 shrink-0", tone)} aria-hidden />
            <span className="min-w-0">
              <span className="block text-xl font-semibold tabular-nums" data-testid="cause-packets">{formatCount(causePackets(totals, cause), locale)}</span>
              <span className="block truncate text-xs text-muted-foreground">{causeLabel(t, cause)}</span>
            </span>
          </button>
        );
      })}
    </div>
  );
}
