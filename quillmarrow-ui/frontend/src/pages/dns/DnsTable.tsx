import { ArrowDown, ArrowUp } from "lucide-react";
import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from "react";
import { dnsSourceLabel, type DnsMetadataRow, type DnsSortKey } from "../../dns/dns-sources";
import { useT } from "../../i18n";
import { Badge, Card, Skeleton, cx } from "../../ui/primitives";
import { useWindowedRows } from "../overview/windowed-rows";
import { DNS_COLUMNS, DNS_OVERSCAN, DNS_ROW_HEIGHT, formatSeen, resizedWidth, type ColumnWidths, type DnsSort } from "./dns-table";

interface DnsTableProps {
  rows: readonly (DnsMetadataRow | undefined)[];
  count: number;
  loading: boolean;
  sort: DnsSort;
  widths: ColumnWidths;
  locale: string;
  rtl: boolean;
  /** changes whenever the rows start over, to scroll back to the top */
  queryKey: string;
  onSort: (column: DnsSortKey) => void;
  onResize: (column: DnsSortKey, width: number) => void;
  onShowRows: (start: number, end: number) => void;
}

const STICKY = "sticky start-0 z-[1] bg-card";

export function DnsTable({ rows, count, loading, sort, widths, locale, rtl, queryKey, onSort, onResize, onShowRows }: DnsTableProps) {
  const t = useT();
  const { viewport, range } = useWindowedRows<HTMLDivElement>(count, DNS_ROW_HEIGHT, DNS_OVERSCAN);
  const header = useRef<HTMLDivElement>(null);
  const totalWidth = DNS_COLUMNS.reduce((sum, c) => sum + widths[c.key], 0);

  useEffect(() => onShowRows(range.start, range.end), [range.start, range.end, onShowRows]);
  useEffect(() => {
    if (viewport.current) viewport.current.scrollTop = 0;
  }, [queryKey, viewport]);
  useEffect(() => {
    const body = viewport.current;
    if (!body) return;
    const follow = () => {
      if (header.current) header.current.scrollLeft = body.scrollLeft;
    };
    body.addEventListener("scroll", follow, { passive: true });
    return () => body.removeEventListener("scroll", follow);
  }, [viewport]);

  const startResize = (column: DnsSortKey, event: ReactPointerEvent<HTMLElement>) => {
    event.preventDefault();
    const handle = event.currentTarget;
    const startX = event.clientX;
    const startWidth = widths[column];
    handle.setPointerCapture?.(event.pointerId);
    const move = (e: PointerEvent) => onResize(column, resizedWidth(column, startWidth, rtl ? startX - e.clientX : e.clientX - startX));
    const end = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  };

  const visible = [];
  for (let index = range.start; index < range.end; index++) visible.push(index);

  return (
    <Card className={cx("flex min-h-0 flex-1 flex-col overflow-hidden", loading && count === 0 && "opacity-60")} role="table" aria-rowcount={count} data-testid="dns-table">
      <div ref={header} className="overflow-hidden border-b border-border" role="rowgroup">
        <div className="flex text-sm font-medium text-muted-foreground" role="row" style={{ width: totalWidth }}>
          {DNS_COLUMNS.map((column) => {
            const active = sort.by === column.key;
            const Icon = sort.direction === "asc" ? ArrowUp : ArrowDown;
            return (
              <div
                key={column.key}
                role="columnheader"
                aria-sort={active ? (sort.direction === "asc" ? "ascending" : "descending") : "none"}
                className={cx("relative flex h-10 shrink-0 items-center", column.key === "dnsName" && STICKY)}
                style={{ width: widths[column.key] }}
                data-column={column.key}
              >
                <button type="button" className="flex h-full min-w-0 flex-1 items-center gap-1 px-3 text-start hover:text-foreground" onClick={() => onSort(column.key)}>
                  <span className="truncate">{t(column.label[0], { defaultValue: column.label[1] })}</span>
                  {active && <Icon className="h-3.5 w-3.5 shrink-0" aria-hidden />}
                </button>
                <div
                  role="separator"
                  aria-orientation="vertical"
                  aria-label={t("common.resizeColumn")}
                  className="absolute inset-y-0 end-0 w-2 cursor-col-resize touch-none hover:bg-border"
                  onPointerDown={(event) => startResize(column.key, event)}
                  onDoubleClick={() => onResize(column.key, column.defaultWidth)}
                  data-testid={`dns-resize-${column.key}`}
                />
              </div>
            );
          })}
        </div>
      </div>
      <div ref={viewport} className="relative min-h-0 flex-1 overflow-auto" role="rowgroup" data-testid="dns-table-body">
        {count === 0 ? (
          loading ? (
            <div className="flex flex-col gap-2 p-3" data-testid="dns-placeholders">
              {Array.from({ length: 8 }, (_, i) => (
                <Skeleton key={i} className="h-7 w-full" />
              ))}
            </div>
          ) : (
            <p className="p-6 text-center text-sm text-muted-foreground" data-testid="dns-no-data">
              {t("stats.noData")}
            </p>
          )
        ) : (
          <div className="relative" style={{ height: count * DNS_ROW_HEIGHT, width: totalWidth }}>
            {visible.map((index) => (
              <DnsRow key={index} index={index} row={rows[index]} widths={widths} totalWidth={totalWidth} locale={locale} />
            ))}
          </div>
        )}
      </div>
    </Card>
  );
}

// Names and addresses keep their own reading direction, so that in a right-to-left page an
// address is not reordered and a long name is cut at its own end.
function Cell({ width, className, value, sticky, dir = "auto" }: { width: number; className?: string; value: string; sticky?: boolean; dir?: "auto" | "ltr" }) {
  return (
    <div role="cell" className={cx("flex shrink-0 items-center px-3", sticky && STICKY)} style={{ width }}>
      <span className={cx("truncate", className)} title={value} dir={dir}>
        {value}
      </span>
    </div>
  );
}

function DnsRow({ index, row, widths, totalWidth, locale }: { index: number; row: DnsMetadataRow | undefined; widths: ColumnWidths; totalWidth: number; locale: string }) {
  const t = useT();
  const unknown = t("common.unknown");
  const position = { top: index * DNS_ROW_HEIGHT, height: DNS_ROW_HEIGHT, width: totalWidth };
  if (!row) {
    return (
      <div role="row" aria-rowindex={index + 1} className="absolute start-0 flex border-b border-border" style={position} data-testid="dns-row-placeholder">
        {DNS_COLUMNS.map((column) => (
          <div key={column.key} role="cell" className={cx("flex shrink-0 items-center px-3", column.key === "dnsName" && STICKY)} style={{ width: widths[column.key] }}>
            <Skeleton className="h-4 w-3/4" />
          </div>
        ))}
      </div>
    );
  }
  const source = dnsSourceLabel(row.source, t);
  return (
    <div role="row" aria-rowindex={index + 1} className="absolute start-0 flex border-b border-border text-sm hover:bg-accent/40" style={position} data-testid="dns-row">
      <Cell width={widths.dnsName} value={row.dnsName || unknown} sticky />
      <Cell width={widths.ipAddress} value={row.ipAddress || unknown} className="font-mono" dir={row.ipAddress ? "ltr" : "auto"} />
      <div role="cell" className="flex shrink-0 items-center px-3" style={{ width: widths.source }}>
        <Badge tone="secondary" className="min-w-0" title={source}>
          <span className="truncate" dir="auto">
            {source}
          </span>
        </Badge>
      </div>
      <Cell width={widths.firstSeen} value={formatSeen(row.firstSeen, locale) ?? unknown} />
      <Cell width={widths.lastSeen} value={formatSeen(row.lastSeen, locale) ?? unknown} />
    </div>
  );
}
