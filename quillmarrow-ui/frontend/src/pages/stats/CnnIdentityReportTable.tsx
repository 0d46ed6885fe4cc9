import * as Menu from "@radix-ui/react-dropdown-menu";
import { getCoreRowModel, useReactTable, type ColumnDef, type ColumnSizingState, type Updater, type VisibilityState } from "@tanstack/react-table";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDown, ArrowDownUp, ArrowLeft, ArrowRight, ArrowUp, Columns3 } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { AppIcon } from "../../apps/AppIcon";
import { useT, type Translate } from "../../i18n";
import { text } from "../../lib/normalise";
import { formatCount, formatTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import type { IdentityReportRow } from "../../stats/stats-requests";
import type { IdentitySortKey, StatsEntityFilter, StatsPeriodRange, StatsZone } from "../../stats/statsModel";
import { Tip } from "../../ui/overlays";
import { Button, Skeleton, cx } from "../../ui/primitives";
import { ConnectionDetailDialog } from "./ConnectionDetailDialog";
import {
  clearVisibility,
  clearWidths,
  COLUMNS,
  columnSpec,
  filterColumn,
  MENU_ORDER,
  readStoredVisibility,
  readStoredWidths,
  storeVisibilityChange,
  storeWidths,
  visibleColumns,
  type ColumnId,
} from "./identity-columns";
import { directionText, isIncoming, portText, portTooltip, protocolText, remoteTexts, rowAppName, userText, zoneText } from "./identity-texts";
import { useIdentityReport } from "./use-identity-report";

const ROW_HEIGHT = 49;
const EXTRA_ROWS = 10;
const PLACEHOLDER_ROWS = 8;

export interface CnnIdentityReportTableProps {
  filter: StatsEntityFilter;
  locale: string;
  onSortChange: (column: IdentitySortKey) => void;
  periodRange: StatsPeriodRange;
  sortBy: IdentitySortKey;
  sortDirection: "asc" | "desc";
  unitsSystem: UnitsSystem;
  zone: StatsZone;
}

function cellContent(id: ColumnId, row: IdentityReportRow, t: Translate, locale: string, unitsSystem: UnitsSystem): ReactNode {
  const unknown = t("common.unknown", { defaultValue: "Unknown" });
  switch (id) {
    case "direction":
      return (
        <Tip label={directionText(t, row)}>
          <span aria-label={directionText(t, row)}>
            {isIncoming(row) ? <ArrowLeft className="h-4 w-4 text-destructive rtl:-scale-x-100" /> : <ArrowRight className="h-4 w-4 text-success rtl:-scale-x-100" />}
          </span>
        </Tip>
      );
    case "app":
      return (
        <span className="flex min-w-0 items-center gap-2">
          <AppIcon iconToken={text(row.iconToken)} revision={typeof row.iconRevision === "number" ? row.iconRevision : undefined} />
          <span className="min-w-0">
            <span className="block truncate font-medium">{rowAppName(row, unknown)}</span>
            <span className="block truncate font-mono text-xs text-muted-foreground">{text(row.path) || `#${row.appId}`}</span>
          </span>
        </span>
      );
    case "user":
      return <span className="truncate">{userText(row, unknown)}</span>;
    case "protocol":
      return protocolText(row);
    case "port":
      return (
        <span className="truncate" title={portTooltip(t, row)}>
          {portText(row)}
        </span>
      );
    case "connectionCount":
      return formatCount(row.connectionCount, locale);
    case "localAddress":
      return <span className="truncate font-mono text-xs">{text(row.localAddress)}</span>;
    case "remoteAddress": {
      const remote = remoteTexts(row);
      return (
        <span className="min-w-0" title={remote.tooltip}>
          {remote.named && <span className="block truncate">{remote.name}</span>}
          <span className={cx("block truncate font-mono text-xs", remote.named && "text-muted-foreground")}>{remote.address}</span>
        </span>
      );
    }
    case "zone":
      return zoneText(t, row);
    case "addressFamily":
      return String(row.addressFamily);
    case "receivedBytes":
      return <span dir="ltr">{formatTraffic(row.receivedBytes, unitsSystem, locale)}</span>;
    case "sentBytes":
      return <span dir="ltr">{formatTraffic(row.sentBytes, unitsSystem, locale)}</span>;
    case "totalBytes":
      return <span dir="ltr">{formatTraffic(row.totalBytes, unitsSystem, locale)}</span>;
  }
}

const DEFINITIONS: ColumnDef<IdentityReportRow>[] = COLUMNS.map((c) => ({ id: c.id, size: c.width, minSize: c.min, maxSize: 2000, enableResizing: true }));

function ColumnsMenu({
  visibility,
  forcedHidden,
  onToggle,
  onResetVisibility,
  onResetWidths,
}: {
  visibility: Record<ColumnId, boolean>;
  forcedHidden: ColumnId;
  onToggle: (id: ColumnId, visible: boolean) => void;
  onResetVisibility: () => void;
  onResetWidths: () => void;
}) {
  const t = useT();
  const visibleCount = COLUMNS.filter((c) => visibility[c.id]).length;
  const itemClass = "flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent data-[disabled]:cursor-default data-[disabled]:opacity-50";
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <Button variant="outline" size="sm" aria-label={t("stats.identity.columns.menuLabel", { defaultValue: "Traffic details columns" })}>
          <Columns3 className="h-4 w-4" aria-hidden />
          {t("stats.identity.columns.trigger", { defaultValue: "Columns" })}
        </Button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="end" className="z-50 min-w-[13rem] rounded-md border border-border bg-popover p-1 shadow-md">
          <Menu.Group>
            <Menu.Label className="px-2 py-1 text-xs font-medium text-muted-foreground">{t("stats.identity.columns.visible", { defaultValue: "Visible columns" })}</Menu.Label>
            {MENU_ORDER.map((id) => {
              const spec = columnSpec(id);
              const checked = visibility[id];
              const disabled = id === forcedHidden || (checked && visibleCount <= 1);
              return (
                <Menu.CheckboxItem
                  key={id}
                  className={itemClass}
                  checked={checked}
                  disabled={disabled}
                  onSelect={(event) => event.preventDefault()}
                  onCheckedChange={(next) => onToggle(id, next === true)}
                >
                  <span className="inline-block w-4">{checked ? "✓" : ""}</span>
                  {t(spec.menu[0], { defaultValue: spec.menu[1] })}
                </Menu.CheckboxItem>
              );
            })}
          </Menu.Group>
          <Menu.Separator className="my-1 h-px bg-border" />
          <Menu.Item className={itemClass} onSelect={onResetVisibility}>
            {t("stats.identity.columns.resetVisibility", { defaultValue: "Reset columns" })}
          </Menu.Item>
          <Menu.Item className={itemClass} onSelect={onResetWidths}>
            {t("stats.identity.columns.resetWidths", { defaultValue: "Reset widths" })}
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function CnnIdentityReportTable(props: CnnIdentityReportTableProps) {
  const t = useT();
  const { filter, locale, unitsSystem } = props;
  const forcedHidden = filterColumn(filter);
  const report = useIdentityReport({ filter, zone: props.zone, sortBy: props.sortBy, sortDirection: props.sortDirection, range: props.periodRange });
  const [stored, setStored] = useState(readStoredVisibility);
  const visibility = useMemo(() => visibleColumns(stored, forcedHidden), [stored, forcedHidden]);
  const [sizing, setSizing] = useState<ColumnSizingState>(() => readStoredWidths() as ColumnSizingState);
  const [openRow, setOpenRow] = useState<IdentityReportRow | null>(null);

  const onSizingChange = useCallback((updater: Updater<ColumnSizingState>) => {
    setSizing((previous) => {
      const next = typeof updater === "function" ? updater(previous) : updater;
      storeWidths(next);
      return next;
    });
  }, []);
  const table = useReactTable({
    data: [] as IdentityReportRow[],
    columns: DEFINITIONS,
    state: { columnSizing: sizing, columnVisibility: visibility as VisibilityState },
    onColumnSizingChange: onSizingChange,
    columnResizeMode: "onChange",
    getCoreRowModel: getCoreRowModel(),
  });
  const columns = table.getVisibleLeafColumns();
  const totalWidth = columns.reduce((sum, c) => sum + c.getSize(), 0);

  const toggle = (id: ColumnId, visible: boolean) => {
    const next = { ...visibility, [id]: visible };
    storeVisibilityChange(visibility, next, forcedHidden);
    setStored(readStoredVisibility());
  };

  const body = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({ count: report.count, getScrollElement: () => body.current, estimateSize: () => ROW_HEIGHT, overscan: EXTRA_ROWS });
  const items = virtualizer.getVirtualItems();
  const first = items.length ? items[0].index : 0;
  const last = items.length ? items[items.length - 1].index : -1;
  const { requestRows } = report;
  useEffect(() => {
    if (last >= first) requestRows(first, last);
  }, [first, last, requestRows]);
  useEffect(() => {
    body.current?.scrollTo({ top: 0 });
  }, [report.key]);

  const sortIcon = (id: ColumnId) => {
    if (props.sortBy !== id) return <ArrowDownUp className="h-3 w-3 opacity-50" aria-hidden />;
    return props.sortDirection === "asc" ? <ArrowUp className="h-3 w-3" aria-hidden /> : <ArrowDown className="h-3 w-3" aria-hidden />;
  };
  const open = (row: IdentityReportRow) => setOpenRow(row);
  const onRowKey = (event: KeyboardEvent, row: IdentityReportRow) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    open(row);
  };
  const emptyLoading = report.loading && report.count === 0;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2" data-testid="identity-table">
      <div className="flex items-center justify-between gap-2">
        <span className="text-sm text-muted-foreground" data-testid="identity-row-count">
          {t("stats.identity.rowCount", { count: report.count, formattedCount: formatCount(report.count, locale), defaultValue: "{{formattedCount}} rows" })}
        </span>
        <ColumnsMenu
          visibility={visibility}
          forcedHidden={forcedHidden}
          onToggle={toggle}
          onResetVisibility={() => {
            clearVisibility();
            setStored({});
          }}
          onResetWidths={() => {
            clearWidths();
            setSizing({});
          }}
        />
      </div>
      {report.error ? (
        <p className="text-sm text-destructive" role="alert">
          {report.error}
        </p>
      ) : (
        <div className={cx("flex min-h-0 flex-1 flex-col rounded-md border border-border", emptyLoading && "opacity-60")}>
          <div ref={head} className="overflow-hidden border-b border-border">
            <div role="row" className="flex" style={{ width: totalWidth }}>
              {table.getHeaderGroups()[0].headers.map((header) => {
                const column = header.column;
                const spec = columnSpec(column.id as ColumnId);
                const label = t(spec.header[0], { defaultValue: spec.header[1] });
                return (
                  <div key={column.id} role="columnheader" className="relative flex h-9 shrink-0 items-center px-2 text-xs font-medium" style={{ width: column.getSize(), minWidth: spec.min }}>
                    {spec.sortable ? (
                      <button type="button" className="flex min-w-0 items-center gap-1" onClick={() => props.onSortChange(spec.id as IdentitySortKey)}>
                        <span className="truncate">{label}</span>
                        {sortIcon(spec.id)}
                      </button>
                    ) : (
                      <span className="truncate">{label}</span>
                    )}
                    <span
                      role="separator"
                      aria-label={t("common.resizeColumn", { defaultValue: "Resize column" })}
                      className="absolute inset-y-0 end-0 w-1.5 cursor-col-resize select-none hover:bg-border"
                      onMouseDown={header.getResizeHandler()}
                      onTouchStart={header.getResizeHandler()}
                      onDoubleClick={() => onSizingChange((previous) => {
                        const next = { ...previous };
                        delete next[column.id];
                        return next;
                      })}
                    />
                  </div>
                );
              })}
            </div>
          </div>
          <div
            ref={body}
            className="min-h-0 flex-1 overflow-auto"
            data-testid="identity-scroll"
            onScroll={(event) => {
              if (head.current) head.current.scrollLeft = event.currentTarget.scrollLeft;
            }}
          >
            {emptyLoading ? (
              Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
                <div key={i} className="flex h-[49px] items-center px-2" style={{ width: totalWidth }}>
                  <Skeleton className="h-3 w-full" />
                </div>
              ))
            ) : report.count === 0 ? (
              <p className="p-4 text-center text-sm text-muted-foreground">{t("stats.noData", { defaultValue: "No data" })}</p>
            ) : (
              <div style={{ height: virtualizer.getTotalSize(), width: totalWidth, position: "relative" }}>
                {items.map((item) => {
                  const row = report.rows[item.index];
                  return (
                    <div
                      key={item.key}
                      data-index={item.index}
                      ref={virtualizer.measureElement}
                      role={row ? "button" : undefined}
                      tabIndex={row ? 0 : undefined}
                      data-testid={row ? "identity-row" : "identity-placeholder"}
                      onClick={row ? () => open(row) : undefined}
                      onKeyDown={row ? (event) => onRowKey(event, row) : undefined}
                      className={cx("absolute start-0 top-0 flex min-h-[49px] items-center border-b border-border text-sm", row && "cursor-pointer hover:bg-accent")}
                      style={{ transform: `translateY(${item.start}px)`, width: totalWidth }}
                    >
                      {columns.map((column) => {
                        const spec = columnSpec(column.id as ColumnId);
                        return (
                          <div key={column.id} className="flex min-w-0 shrink-0 items-center overflow-hidden px-2" style={{ width: column.getSize(), minWidth: spec.min }}>
                            {row ? cellContent(spec.id, row, t, locale, unitsSystem) : <Skeleton className="h-3 w-3/4" />}
                          </div>
                        );
                      })}
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        </div>
      )}
      {openRow && <ConnectionDetailDialog row={openRow} locale={locale} unitsSystem={unitsSystem} onClose={() => setOpenRow(null)} />}
    </div>
  );
}
