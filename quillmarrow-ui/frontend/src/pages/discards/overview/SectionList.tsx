import { X } from "lucide-react";
import { useMemo, useState } from "react";
import { i18n, useT } from "../../../i18n";
import type { DiscardOverview } from "../../../discards/discard-overview-records";
import { formatCount } from "../../../lib/traffic-formatters";
import { ChoiceSelect } from "../../../ui/ChoiceSelect";
import { useWindowedRows } from "../../overview/windowed-rows";
import type { OverviewSection } from "../discard-view";
import { filterAndSort, cachedSectionRows, sectionTotal, supplementaryRow, type ListSection, type OverviewRow, type SortKey } from "./overview-rows";
import { OVERVIEW_ROW_HEIGHT, OverviewRowButton } from "./OverviewRowButton";
import { SectionHeader } from "./SectionHeader";
import { sectionEmpty } from "./overview-texts";

const FILTERABLE_ABOVE = 8;

interface SectionProps {
  overview: DiscardOverview;
  section: ListSection;
  locale: string;
  relativeTimeLocale: string;
  now: number;
  onOpen: (row: OverviewRow) => void;
}

function RowFilter({ value, onChange }: { value: string; onChange: (text: string) => void }) {
  const t = useT();
  return (
    <div className="relative min-w-[12rem] flex-1">
      <input
        type="search"
        value={value}
        placeholder={t("discards.overview.filterRows", { defaultValue: "Filter this list…" })}
        aria-label={t("discards.overview.filterRows", { defaultValue: "Filter this list…" })}
        onChange={(change) => onChange(change.target.value)}
        className="h-8 w-full rounded-md border border-border bg-background pe-8 ps-2 text-sm outline-none focus:ring-1 focus:ring-ring"
      />
      {value !== "" && (
        <button type="button" aria-label={t("discards.search.clear")} onClick={() => onChange("")} className="absolute end-2 top-1/2 -translate-y-1/2 text-muted-foreground">
          <X className="h-4 w-4" aria-hidden />
        </button>
      )}
    </div>
  );
}

/** One section's full list: filter and sort above eight rows, bars against the largest, the unlinked row. */
export function SectionList({ overview, section, locale, relativeTimeLocale, now, onOpen }: SectionProps) {
  const t = useT();
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<SortKey>("packets");
  const rows = cachedSectionRows(overview, section, { t, locale }, i18n.language);
  const filterable = rows.length > FILTERABLE_ABOVE;
  const shown = useMemo(() => (filterable ? filterAndSort(rows, filter, sort, locale) : rows), [rows, filterable, filter, sort, locale]);
  const extra = supplementaryRow(overview, section, { t, locale });
  const largest = Math.max(0, ...shown.map((row) => row.packets), extra?.packets ?? 0);
  const total = sectionTotal(overview, section);
  const { viewport, range } = useWindowedRows<HTMLDivElement>(shown.length, OVERVIEW_ROW_HEIGHT, 8);
  const empty = filter.trim() ? t("discards.overview.noMatches", { defaultValue: "No entry in this list matches your filter." }) : sectionEmpty(t, section as OverviewSection);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="discard-section" data-section={section}>
      <SectionHeader overview={overview} section={section} locale={locale} />
      {filterable && (
        <div className="flex flex-wrap items-center gap-2" data-testid="section-controls">
          <RowFilter value={filter} onChange={setFilter} />
          <ChoiceSelect<SortKey>
            label={t("discards.overview.sort.label", { defaultValue: "Sort list" })}
            value={sort}
            choices={[
              { value: "packets", label: t("discards.overview.sort.packets", { defaultValue: "Most packets" }) },
              { value: "events", label: t("discards.overview.sort.events", { defaultValue: "Most events" }) },
              { value: "recent", label: t("discards.overview.sort.recent", { defaultValue: "Most recent" }) },
              { value: "name", label: t("discards.overview.sort.name", { defaultValue: "Name" }) },
            ]}
            onChange={setSort}
          />
        </div>
      )}
      {shown.length === 0 ? (
        <p className="text-sm text-muted-foreground" data-testid="section-empty">{empty}</p>
      ) : (
        <div ref={viewport} className="min-h-[4rem] shrink overflow-y-auto" style={{ height: shown.length * OVERVIEW_ROW_HEIGHT }} data-testid="section-rows">
          <div style={{ height: shown.length * OVERVIEW_ROW_HEIGHT, position: "relative" }}>
            {shown.slice(range.start, Math.min(range.end, shown.length)).map((row, i) => (
              <div key={`${range.start + i}:${row.key}`} style={{ position: "absolute", top: 0, insetInlineStart: 0, width: "100%", transform: `translateY(${(range.start + i) * OVERVIEW_ROW_HEIGHT}px)` }}>
                <OverviewRowButton row={row} largest={largest} locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} onOpen={onOpen} />
              </div>
            ))}
          </div>
        </div>
      )}
      {extra && (
        <div className="border-t border-border pt-2" data-testid="section-unattributed">
          <OverviewRowButton row={extra} largest={largest} locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} onOpen={onOpen} />
        </div>
      )}
      {total > rows.length && (
        <p className="text-xs text-muted-foreground">
          {t("discards.overview.showingOf", { defaultValue: "Showing the {{shown}} largest of {{total}} entries in this period.", shown: formatCount(rows.length, locale), total: formatCount(total, locale) })}
        </p>
      )}
    </div>
  );
}
