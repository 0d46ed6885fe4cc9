import { i18n, useT } from "../../../i18n";
import type { DiscardOverview } from "../../../discards/discard-overview-records";
import { formatCount } from "../../../lib/traffic-formatters";
import { Button, Card } from "../../../ui/primitives";
import type { OverviewSection } from "../discard-view";
import { cachedSectionRows, sectionTotal, type ListSection, type OverviewRow } from "./overview-rows";
import { OverviewRowButton } from "./OverviewRowButton";
import { SectionHeader } from "./SectionHeader";
import { sectionEmpty, sectionTitle } from "./overview-texts";
import { SECTION_ICONS } from "./section-icons";

const GLANCE_SECTIONS: ListSection[] = ["rules", "appsInbound", "appsOutbound", "sourcesInbound", "destinationsOutbound", "portsInbound", "portsOutbound", "icmp"];
const GLANCE_ROWS = 3;

interface GlanceProps {
  overview: DiscardOverview;
  locale: string;
  relativeTimeLocale: string;
  now: number;
  onOpen: (row: OverviewRow) => void;
  onSectionChange: (section: OverviewSection) => void;
}

/** The three largest contributors of every section that has rows. */
export function GlanceView({ overview, locale, relativeTimeLocale, now, onOpen, onSectionChange }: GlanceProps) {
  const t = useT();
  const cards = GLANCE_SECTIONS.map((section) => ({ section, rows: cachedSectionRows(overview, section, { t, locale }, i18n.language).slice(0, GLANCE_ROWS) })).filter(
    (card) => card.rows.length > 0,
  );
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto" data-testid="discard-section" data-section="glance">
      <SectionHeader overview={overview} section="glance" />
      {cards.length === 0 ? (
        <p className="text-sm text-muted-foreground" data-testid="glance-empty">{sectionEmpty(t, "glance")}</p>
      ) : (
        <div className="grid grid-cols-1 gap-3 2xl:grid-cols-2">
          {cards.map(({ section, rows }) => {
            const Icon = SECTION_ICONS[section];
            const total = sectionTotal(overview, section);
            return (
              <Card key={section} className="flex flex-col gap-1 p-3" data-testid="glance-card" data-section={section}>
                <div className="flex items-center gap-2">
                  <Icon className="h-4 w-4 text-muted-foreground" aria-hidden />
                  <h4 className="flex-1 truncate text-sm font-semibold">{sectionTitle(t, section)}</h4>
                  <span className="text-xs tabular-nums text-muted-foreground">{formatCount(total, locale)}</span>
                </div>
                {rows.map((row) => (
                  <OverviewRowButton key={row.key} row={row} largest={0} compact locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} onOpen={onOpen} />
                ))}
                <div>
                  <Button variant="link" size="xs" className="px-0" onClick={() => onSectionChange(section)}>
                    {t("discards.overview.glance.seeAll", { defaultValue: "See all {{formatted}}", formatted: formatCount(total, locale) })}
                  </Button>
                </div>
              </Card>
            );
          })}
        </div>
      )}
    </div>
  );
}
