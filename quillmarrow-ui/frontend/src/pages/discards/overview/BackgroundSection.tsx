import { useT } from "../../../i18n";
import type { DiscardOverview } from "../../../discards/discard-overview-records";
import { noisePatternLabel } from "../../../discards/noise-patterns";
import { formatCount } from "../../../lib/traffic-formatters";
import { Button } from "../../../ui/primitives";
import { SectionHeader } from "./SectionHeader";
import { sectionEmpty } from "./overview-texts";

/** The background patterns that matched the period, with the way to manage them. */
export function BackgroundSection({ overview, locale, onManagePatterns }: { overview: DiscardOverview; locale: string; onManagePatterns: () => void }) {
  const t = useT();
  const { patterns, pendingEvents } = overview.inspection;
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto" data-testid="discard-section" data-section="background">
      <SectionHeader
        overview={overview}
        section="background"
        action={
          <Button variant="outline" size="sm" onClick={onManagePatterns}>
            {t("discards.noise.manage")}
          </Button>
        }
      />
      {patterns.length === 0 ? (
        <p className="text-sm text-muted-foreground">{sectionEmpty(t, "background")}</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {patterns.map((pattern) => (
            <li key={`${pattern.patternId}-${pattern.key}`} className="flex items-center gap-2 rounded-md px-2 py-1.5 text-sm hover:bg-accent">
              <span className="min-w-0 flex-1 truncate"><bdi>{noisePatternLabel(t, pattern.key, pattern.label)}</bdi></span>
              <span className="tabular-nums">{formatCount(pattern.packets, locale)}</span>
            </li>
          ))}
        </ul>
      )}
      {pendingEvents > 0 && (
        <p className="text-sm text-warning">
          {t("discards.overview.background.pending", { defaultValue: "{{formatted}} saved events have not been checked yet.", formatted: formatCount(pendingEvents, locale) })}
        </p>
      )}
    </div>
  );
}
