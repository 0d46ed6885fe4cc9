import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, ChevronRight } from "lucide-react";
import { memo, type CSSProperties, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { AppIcon } from "../../apps/AppIcon";
import type { AppRecord } from "../../apps/app-record";
import { useT } from "../../i18n";
import { text } from "../../lib/normalise";
import type { UnitsSystem } from "../../lib/traffic-formatters";
import type { RealtimePreferences } from "../../traffic/realtime-preferences-store";
import type { RealtimeEntry } from "../../traffic/realtime-snapshot";
import { cx } from "../../ui/primitives";
import { FirewallSettingsPopover } from "./FirewallSettingsPopover";
import { DirectionArrow, TrafficValue, ZoneIcon } from "./realtime-cells";
import { appLabel, connectionListLabel, connectionTooltip, zoneRowName, type NameLookup } from "./realtime-rows";

export const ROW_HEIGHT = 32;

export interface TableProps {
  rows: RealtimeEntry[];
  topRow: RealtimeEntry | null;
  summaryRows: RealtimeEntry[];
  connections: boolean;
  showAppColumn: boolean;
  apps: ReadonlyMap<number, AppRecord>;
  appsRevision: number;
  names: NameLookup;
  namesRevision: number;
  preferences: RealtimePreferences;
  selectedKey: string | null;
  rowKey: (row: RealtimeEntry) => string;
  connected: boolean;
  unitsSystem: UnitsSystem;
  locale: string;
  scrollRef: RefObject<HTMLDivElement | null>;
  empty: ReactNode;
  onSort: (field: RealtimePreferences["sort"]) => void;
  onSelect: (row: RealtimeEntry) => void;
  onOpenConnections: (row: RealtimeEntry) => void;
  onPopoverOpenChange: (open: boolean) => void;
  onAppChanged: () => void;
}

function columns(connections: boolean, showApp: boolean): CSSProperties {
  const app = showApp ? " minmax(8rem,12rem)" : "";
  return { display: "grid", gridTemplateColumns: `${connections ? "" : "2.5rem "}minmax(0,1fr)${app} 7.5rem 7.5rem 5rem 2.5rem`, alignItems: "center" };
}

function SortHeader({ field, label, preferences, onSort }: { field: RealtimePreferences["sort"]; label: string; preferences: RealtimePreferences; onSort: TableProps["onSort"] }) {
  const active = preferences.sort === field;
  const Icon = preferences.descending ? ArrowDown : ArrowUp;
  return (
    <div role="columnheader" aria-sort={active ? (preferences.descending ? "descending" : "ascending") : "none"} data-column={field} className="min-w-0">
      <button type="button" className="inline-flex items-center gap-1 font-medium" onClick={() => onSort(field)}>
        {label}
        {active && <Icon className="h-3 w-3" aria-hidden />}
      </button>
    </div>
  );
}

type RowProps = Omit<TableProps, "rows" | "topRow" | "summaryRows" | "scrollRef" | "empty" | "onSort" | "selectedKey"> & {
  row: RealtimeEntry;
  selected: boolean;
  style?: CSSProperties;
};

const RealtimeRow = memo(function RealtimeRow({ row, selected, style, connections, showAppColumn, apps, names, preferences, connected, unitsSystem, locale, onSelect, onOpenConnections, onPopoverOpenChange, onAppChanged }: RowProps) {
  const t = useT();
  const summary = row.summaryZone !== undefined;
  const app = apps.get(row.appId);
  const rowNames = connections ? names(row.remoteAddress) : [];
  const closed = connections && row.connectionCount === 0;
  const faded = !connections && !summary && row.connectionCount === 0;
  const rate = preferences.mode === "rate";
  const background = preferences.color === "background";
  const countText = t("realtime.connectionCount", { count: row.connectionCount });
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    onSelect(row);
  };
  const value = (direction: 0 | 1) => (
    <div role="cell" className={cx("text-end", faded && "opacity-50")}>
      <TrafficValue value={row[preferences.mode][direction]} rate={rate} active={row.active[direction]} direction={direction} background={background} unitsSystem={unitsSystem} locale={locale} />
    </div>
  );
  let name: ReactNode;
  if (summary) {
    const [key, english] = zoneRowName(row.summaryZone!);
    name = (
      <span className="flex min-w-0 items-center gap-2 font-medium" title={row.summaryZone === 2 ? t("realtime.bothZonesTraffic") : undefined}>
        <ZoneIcon zone={row.summaryZone!} />
        <span className="truncate">{t(key, { defaultValue: english })}</span>
      </span>
    );
  } else if (connections) {
    name = (
      <span className="flex min-w-0 items-center gap-2" title={connectionTooltip(row, rowNames, t("realtime.names.reverseSuffix", { defaultValue: "reverse DNS" }))}>
        <DirectionArrow direction={row.direction} muted={closed} />
        <span className="truncate font-mono text-xs" dir="ltr" data-testid="connection-label">
          {connectionListLabel(row, rowNames)}
        </span>
      </span>
    );
  } else {
    name = (
      <span className={cx("flex min-w-0 items-center gap-2", faded && "opacity-50")} title={text(app?.path)}>
        <AppIcon iconToken={text(app?.iconToken)} revision={app?.iconRevision} size="small" />
        <span className="truncate" dir="auto" data-testid="app-label">
          {appLabel(app, row.appId)}
        </span>
      </span>
    );
  }
  return (
    <div
      role="row"
      tabIndex={0}
      aria-selected={selected}
      data-testid={summary ? `summary-row-${row.summaryZone}` : "realtime-row"}
      data-row-id={row.id}
      className={cx(
        "cursor-default gap-2 border-b border-border px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring",
        summary && "bg-muted font-medium",
        selected ? "bg-accent" : "hover:bg-accent/50",
        closed && "opacity-50",
      )}
      style={{ ...columns(connections, showAppColumn), height: ROW_HEIGHT, ...style }}
      onClick={() => onSelect(row)}
      onKeyDown={onKey}
    >
      {!connections && (
        <div role="cell">
          <button
            type="button"
            className="inline-flex h-6 w-6 items-center justify-center rounded hover:bg-accent"
            aria-label={t("realtime.showConnections")}
            title={summary ? t("realtime.showConnections") : countText}
            onClick={(event) => {
              event.stopPropagation();
              onOpenConnections(row);
            }}
          >
            <ChevronRight className="h-4 w-4 rtl:-scale-x-100" aria-hidden />
          </button>
        </div>
      )}
      <div role="cell" className="min-w-0">
        {name}
      </div>
      {showAppColumn && (
        <div role="cell" className="min-w-0 truncate" dir="auto" title={text(app?.path)}>
          {summary ? "" : appLabel(app, row.appId)}
        </div>
      )}
      {value(0)}
      {value(1)}
      <div role="cell" className="text-end tabular-nums">
        {summary ? null : connections ? (
          row.processId
        ) : (
          <button
            type="button"
            className={cx("rounded px-1 hover:bg-accent", faded && "opacity-50")}
            title={countText}
            onClick={(event) => {
              event.stopPropagation();
              onOpenConnections(row);
            }}
          >
            {row.connectionCount}
          </button>
        )}
      </div>
      <div role="cell">
        {!connections && !summary && <FirewallSettingsPopover app={app} connected={connected} onOpenChange={onPopoverOpenChange} onChanged={onAppChanged} />}
      </div>
    </div>
  );
});

export function RealtimeTable(props: TableProps) {
  const t = useT();
  const { rows, topRow, summaryRows, connections, showAppColumn, preferences, selectedKey, rowKey, scrollRef, empty, onSort } = props;
  const body = [...summaryRows, ...rows];
  const virtualizer = useVirtualizer({
    count: body.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 10,
    getItemKey: (index) => rowKey(body[index]),
  });
  const rowProps = (row: RealtimeEntry) => ({ ...props, row, selected: selectedKey === rowKey(row) });
  return (
    <div role="table" aria-rowcount={body.length + 1} className="flex min-h-0 flex-1 flex-col rounded-md border border-border" data-testid="realtime-table">
      <div role="rowgroup" className="border-b border-border bg-background">
        <div role="row" className="gap-2 px-2 text-xs text-muted-foreground" style={{ ...columns(connections, showAppColumn), height: ROW_HEIGHT }}>
          {!connections && (
            <div role="columnheader">
              <span className="sr-only">{t("realtime.showConnections")}</span>
            </div>
          )}
          <SortHeader field="name" label={connections ? t("realtime.connections") : t("apps.sort.name")} preferences={preferences} onSort={onSort} />
          {showAppColumn && <div role="columnheader">{t("realtime.app", { defaultValue: "App" })}</div>}
          <div className="text-end">
            <SortHeader field="in" label={t("realtime.in")} preferences={preferences} onSort={onSort} />
          </div>
          <div className="text-end">
            <SortHeader field="out" label={t("realtime.out")} preferences={preferences} onSort={onSort} />
          </div>
          <div className="text-end">
            <SortHeader field="connections" label={connections ? t("realtime.pid") : t("realtime.open")} preferences={preferences} onSort={onSort} />
          </div>
          <div role="columnheader">
            <span className="sr-only">{t("realtime.policy.title")}</span>
          </div>
        </div>
        {topRow && <RealtimeRow {...rowProps(topRow)} />}
      </div>
      <div ref={scrollRef} role="rowgroup" className="min-h-0 flex-1 overflow-y-auto" data-testid="realtime-body">
        {body.length === 0 ? (
          empty
        ) : (
          <div className="relative" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((item) => {
              const row = body[item.index];
              return <RealtimeRow key={item.key} {...rowProps(row)} style={{ position: "absolute", insetInline: 0, top: item.start }} />;
            })}
          </div>
        )}
      </div>
    </div>
  );
}
