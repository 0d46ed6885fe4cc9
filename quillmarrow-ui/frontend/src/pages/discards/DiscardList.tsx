import { CircleHelp, RefreshCw } from "lucide-react";
import { useT } from "../../i18n";
import type { DiscardEvent, DiscardGroup } from "../../discards/discard-records";
import { Button } from "../../ui/primitives";
import { useWindowedRows } from "../overview/windowed-rows";
import { DiscardRow, ROW_HEIGHT } from "./DiscardRow";

const EXTRA_ROWS = 10;

export interface ListRow {
  event: DiscardEvent;
  group: DiscardGroup | null;
}

interface ListProps {
  count: number;
  rowAt: (index: number) => ListRow;
  loading: boolean;
  filtered: boolean;
  hasMore: boolean;
  loadingMore: boolean;
  locale: string;
  relativeTimeLocale: string;
  now: number;
  onOpen: (id: number) => void;
  onLoadMore: () => void;
}

function EmptyPanel({ filtered }: { filtered: boolean }) {
  const t = useT();
  return (
    <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border p-8 text-center" data-testid="discards-empty">
      <CircleHelp className="h-8 w-8 text-muted-foreground" aria-hidden />
      {filtered ? (
        <p className="text-sm font-medium">{t("discards.empty.filtered")}</p>
      ) : (
        <>
          <p className="text-sm font-medium">{t("discards.empty.title")}</p>
          <p className="max-w-lg text-sm text-muted-foreground">{t("discards.empty.description")}</p>
        </>
      )}
    </div>
  );
}

/** The events or groups as a virtual list of fixed-height rows, with the older-page button at its end. */
export function DiscardList({ count, rowAt, loading, filtered, hasMore, loadingMore, locale, relativeTimeLocale, now, onOpen, onLoadMore }: ListProps) {
  const t = useT();
  // fixed-height rows: the range in view is arithmetic, whatever the number of rows loaded
  const { viewport, range } = useWindowedRows<HTMLDivElement>(count, ROW_HEIGHT, EXTRA_ROWS);
  if (loading && count === 0) return <p className="text-sm text-muted-foreground">{t("discards.loading")}</p>;
  if (count === 0) return <EmptyPanel filtered={filtered} />;
  return (
    <div ref={viewport} className="min-h-[12rem] flex-1 overflow-y-auto rounded-lg border border-border bg-card" data-testid="discard-list">
      <div style={{ height: count * ROW_HEIGHT, position: "relative" }}>
        {/* the range follows a new count only after layout: never read past the list */}
        {Array.from({ length: Math.max(0, Math.min(range.end, count) - range.start) }, (_, i) => {
          const index = range.start + i;
          const row = rowAt(index);
          return (
            <div key={row.event.id} style={{ position: "absolute", top: 0, insetInlineStart: 0, width: "100%", height: ROW_HEIGHT, transform: `translateY(${index * ROW_HEIGHT}px)` }}>
              <DiscardRow event={row.event} group={row.group} locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} onOpen={onOpen} />
            </div>
          );
        })}
      </div>
      {hasMore && (
        <div className="flex justify-center p-3">
          <Button variant="outline" size="sm" disabled={loadingMore} onClick={onLoadMore}>
            {loadingMore && <RefreshCw className="h-4 w-4 animate-spin" aria-hidden />}
            {t("discards.list.loadMore")}
          </Button>
        </div>
      )}
    </div>
  );
}
