import { ArrowDown, ArrowUp } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { useT, type Translate } from "../../i18n";
import type { UnitsSystem } from "../../lib/traffic-formatters";
import type { BreakdownMode, BreakdownRow } from "../../stats/stats-requests";
import {
  entityFiltersEqual,
  type StatsAppRow,
  type StatsBreakdown,
  type StatsEntityFilter,
  type StatsPeriodRange,
  type StatsZone,
  type TrafficStatsReply,
} from "../../stats/statsModel";
import type { BreakdownValueMode } from "../../shell/use-stats-state";
import { appFilter, appName, breakdownFilter, breakdownRowTexts, rowPercent, rowValue, type ValueDirection } from "./breakdown-rows";
import { BreakdownRowItem, EmptyText, PlaceholderRow, Placeholders, RowContextMenu, type ListItem, type RowActions } from "./BreakdownRowItem";
import { usePagedBreakdown, useWholeBreakdown } from "./use-breakdown-data";
import { VirtualRows } from "./VirtualRows";

const PLACEHOLDERS = 20;
const BAR: Record<ValueDirection, string> = { received: "bg-received", sent: "bg-sent", total: "bg-primary" };

interface ListProps {
  breakdown: StatsBreakdown;
  valueMode: BreakdownValueMode;
  stats: TrafficStatsReply | null;
  range: StatsPeriodRange;
  zone: StatsZone;
  filter: StatsEntityFilter | null;
  pending: boolean;
  locale: string;
  unitsSystem: UnitsSystem;
  actions: RowActions;
}

const directionsOf = (mode: BreakdownValueMode): ValueDirection[] => (mode === "dual" ? ["received", "sent"] : [mode]);
const requestMode = (direction: ValueDirection): BreakdownMode => (direction === "total" ? "both" : direction);

function directionTotal(stats: TrafficStatsReply | null, direction: ValueDirection) {
  if (!stats) return 0;
  return rowValue({ receivedBytes: stats.stats.receivedBytes, sentBytes: stats.stats.sentBytes }, direction);
}

function ColumnHeads({ directions }: { directions: ValueDirection[] }) {
  const t = useT();
  if (directions.length < 2) return null;
  return (
    <div className="grid grid-cols-2 gap-2 px-2 text-xs font-medium text-muted-foreground">
      <span className="flex items-center gap-1">
        <ArrowDown className="h-3.5 w-3.5 text-received" aria-hidden />
        {t("stats.direction.received", { defaultValue: "Received" })}
      </span>
      <span className="flex items-center gap-1">
        <ArrowUp className="h-3.5 w-3.5 text-sent" aria-hidden />
        {t("stats.direction.sent", { defaultValue: "Sent" })}
      </span>
    </div>
  );
}

function appItem(app: StatsAppRow, direction: ValueDirection, total: number, active: StatsEntityFilter | null, t: Translate): ListItem {
  const filter = appFilter(app, t);
  const value = rowValue(app, direction);
  const unknown = t("common.unknown", { defaultValue: "Unknown" });
  return {
    id: `app-${app.appId}`,
    title: appName(app, unknown),
    second: (typeof app.companyName === "string" && app.companyName) || (typeof app.description === "string" ? app.description : ""),
    tooltip: "",
    value,
    percent: rowPercent(value, total),
    filter,
    selected: entityFiltersEqual(filter, active),
    app,
  };
}

function rowItem(breakdown: Exclude<StatsBreakdown, "apps">, row: BreakdownRow, direction: ValueDirection, total: number, active: StatsEntityFilter | null, dual: boolean): ListItem {
  const filter = breakdownFilter(breakdown, row);
  const texts = breakdownRowTexts(breakdown, row, dual);
  const value = rowValue(row, direction);
  return { id: row.key, ...texts, value, percent: rowPercent(value, total), filter, selected: entityFiltersEqual(filter, active) };
}

function AppsList(props: ListProps) {
  const t = useT();
  const directions = directionsOf(props.valueMode);
  const dual = directions.length > 1;
  const columns = useMemo(
    () =>
      directions.map((direction) => {
        const total = directionTotal(props.stats, direction);
        const apps = (props.stats?.stats.apps ?? []).filter((app) => !dual || rowValue(app, direction) > 0);
        return [...apps].sort((a, b) => rowValue(b, direction) - rowValue(a, direction)).map((app) => appItem(app, direction, total, props.filter, t));
      }),
    // directions is derived from valueMode
    [props.stats, props.valueMode, props.filter, t],
  );
  const count = Math.max(0, ...columns.map((c) => c.length));
  if (count === 0) return props.pending ? <Placeholders count={PLACEHOLDERS} /> : <EmptyText>{t("stats.noData", { defaultValue: "No data" })}</EmptyText>;
  return (
    <>
      <ColumnHeads directions={directions} />
      <RowContextMenu itemAt={(column, index) => columns[column]?.[index]} actions={props.actions}>
        <VirtualRows
          count={count}
          columns={directions.length}
          resetKey={props.valueMode}
          dimmed={props.pending}
          renderCell={(column, index) => {
            const item = columns[column][index];
            return item ? <BreakdownRowItem item={item} column={column} index={index} actions={props.actions} locale={props.locale} unitsSystem={props.unitsSystem} barClass={BAR[directions[column]]} /> : null;
          }}
        />
      </RowContextMenu>
    </>
  );
}

function WholeList(props: ListProps & { breakdown: "protocols" | "users" }) {
  const t = useT();
  const directions = directionsOf(props.valueMode);
  const dual = directions.length > 1;
  const { columns, loading, error } = useWholeBreakdown({
    breakdown: props.breakdown,
    zone: props.zone,
    modes: directions.map(requestMode),
    range: props.range,
    filter: props.filter,
  });
  if (error) return <p className="p-2 text-sm text-destructive">{error}</p>;
  if (!columns) return <Placeholders count={PLACEHOLDERS} />;
  const items = columns.map((rows, column) => {
    const direction = directions[column];
    const total = directionTotal(props.stats, direction);
    const ordered = dual ? [...rows].sort((a, b) => rowValue(b, direction) - rowValue(a, direction)) : rows;
    return ordered.map((row) => rowItem(props.breakdown, row, direction, total, props.filter, dual));
  });
  const count = Math.max(0, ...items.map((c) => c.length));
  if (count === 0 && !loading) return <EmptyText>{t("stats.noData", { defaultValue: "No data" })}</EmptyText>;
  return (
    <>
      <ColumnHeads directions={directions} />
      <RowContextMenu itemAt={(column, index) => items[column]?.[index]} actions={props.actions}>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {Array.from({ length: count }, (_, index) => (
          <div key={index} className="grid gap-2" style={{ gridTemplateColumns: `repeat(${directions.length}, minmax(0, 1fr))` }}>
            {items.map((column, c) => (
              <div key={c} className="min-w-0">
                {column[index] && <BreakdownRowItem item={column[index]} column={c} index={index} actions={props.actions} locale={props.locale} unitsSystem={props.unitsSystem} barClass={BAR[directions[c]]} />}
              </div>
            ))}
          </div>
        ))}
      </div>
      </RowContextMenu>
    </>
  );
}

function PagedList(props: ListProps & { breakdown: "remoteIps" | "remotePorts" | "localPorts" }) {
  const t = useT();
  const directions = directionsOf(props.valueMode);
  const dual = directions.length > 1;
  const paged = usePagedBreakdown({ breakdown: props.breakdown, zone: props.zone, modes: directions.map(requestMode), range: props.range, filter: props.filter });
  const totals = directions.map((direction) => directionTotal(props.stats, direction));
  if (paged.error) return <p className="p-2 text-sm text-destructive">{paged.error}</p>;
  if (paged.count === 0) {
    return paged.loading || !paged.loadedFirst ? <Placeholders count={PLACEHOLDERS} /> : <EmptyText>{t("stats.noData", { defaultValue: "No data" })}</EmptyText>;
  }
  const itemAt = (column: number, index: number) => {
    const row = paged.columns[column]?.[index];
    return row ? rowItem(props.breakdown, row, directions[column], totals[column], props.filter, dual) : undefined;
  };
  const cell = (column: number, index: number): ReactNode => {
    const item = itemAt(column, index);
    if (!item) return index < paged.count ? <PlaceholderRow /> : null;
    return <BreakdownRowItem item={item} column={column} index={index} actions={props.actions} locale={props.locale} unitsSystem={props.unitsSystem} barClass={BAR[directions[column]]} />;
  };
  return (
    <>
      <ColumnHeads directions={directions} />
      <RowContextMenu itemAt={itemAt} actions={props.actions}>
        <VirtualRows count={paged.count} columns={directions.length} resetKey={paged.key} renderCell={cell} onRangeChange={paged.requestRows} />
      </RowContextMenu>
    </>
  );
}

export function BreakdownList(props: ListProps) {
  const { breakdown } = props;
  if (breakdown === "apps") return <AppsList {...props} />;
  if (breakdown === "protocols" || breakdown === "users") return <WholeList {...props} breakdown={breakdown} />;
  return <PagedList {...props} breakdown={breakdown} />;
}
