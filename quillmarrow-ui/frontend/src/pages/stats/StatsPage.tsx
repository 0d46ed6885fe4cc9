import * as Menu from "@radix-ui/react-dropdown-menu";
import { ChevronDown, Filter, Globe, Hash, Info, LayoutGrid, Network, RefreshCw, User, type LucideIcon } from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { openExecutableFolder } from "../../apps/app-commands";
import { writeLog } from "../../bridge/native-bridge";
import { useT } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { failureText } from "../../lib/normalise";
import { formatCount, formatTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import type { BreakdownValueMode, ChartMode } from "../../shell/use-stats-state";
import { chartPoints, periodLabel } from "../../stats/chart-points";
import {
  replyPeriodRange,
  selectionToPeriodRange,
  zoneTitle,
  type BreakdownCounts,
  type CnnIdentityReportState,
  type StatsAppRow,
  type StatsBreakdown,
  type StatsEntityFilter,
  type StatsSelection,
  type StatsZone,
  type TrafficStatsReply,
} from "../../stats/statsModel";
import { SegmentedChoice } from "../../ui/SegmentedChoice";
import { Badge, Button, Card, cx } from "../../ui/primitives";
import { AppInfoDialog } from "./AppInfoDialog";
import { filterValueText } from "./breakdown-rows";
import { BreakdownList } from "./BreakdownList";
import type { ListItem, RowActions } from "./BreakdownRowItem";
import { StatsChartCard, type CardMode } from "./StatsChartCard";

export interface StatsPageProps {
  breakdownMode: StatsBreakdown;
  cnnBreakdownCounts: BreakdownCounts;
  breakdownValueMode: BreakdownValueMode;
  chartMode: ChartMode;
  locale: string;
  metadataRefreshPending: boolean;
  pending: boolean;
  stats: TrafficStatsReply | null;
  statsDataSelection: StatsSelection;
  statsEntityFilter: StatsEntityFilter | null;
  statsError: string;
  statsPeriod: string | undefined;
  statsSelection: StatsSelection;
  unitsSystem: UnitsSystem;
  zoneFilter: StatsZone;
  connected?: boolean;
  onBreakdownModeChange: (mode: StatsBreakdown) => void;
  onBreakdownValueModeChange: (mode: BreakdownValueMode) => void;
  onChartModeChange: (mode: ChartMode) => void;
  onIdentityReportOpen: (state: CnnIdentityReportState) => void;
  onMetadataRefresh: () => void;
  onOpenStatisticsSettings: () => void;
  onStatsEntityFilterChange: (filter: StatsEntityFilter | null) => void;
  onStatsBucketClick: (start: number) => void;
  onStatsPeriodChange: (value: string) => void;
}

const SHORTCUTS = [
  ["lastHour", "stats.period.lastHour", "Last hour"],
  ["last24Hours", "stats.period.last24Hours", "Last 24 hours"],
  ["last30Days", "stats.period.last30Days", "Last 30 days"],
  ["last12Months", "stats.period.last12Months", "Last 12 months"],
  ["all", "stats.period.all", "All"],
] as const;
const BREAKDOWNS: [StatsBreakdown, string, string][] = [
  ["apps", "stats.breakdown.apps", "Apps"],
  ["remoteIps", "stats.breakdown.remoteIps", "Remote IPs"],
  ["remotePorts", "stats.breakdown.remotePorts", "Remote ports"],
  ["localPorts", "stats.breakdown.localPorts", "Local ports"],
  ["protocols", "stats.breakdown.protocols", "Protocols"],
  ["users", "stats.breakdown.users", "Users"],
];
const FILTER_ICONS: Record<StatsEntityFilter["kind"], LucideIcon> = {
  app: LayoutGrid, user: User, remoteAddress: Globe, remotePort: Hash, localPort: Hash, protocol: Network,
};

function monthName(locale: string, offset: number) {
  const now = new Date();
  const date = new Date(now.getFullYear(), now.getMonth() + offset, 1);
  return dateTimeFormat(locale, { month: "long" }).format(date);
}

const canDrillFrom = (selection: StatsSelection) => selection.kind === "shortcut" || selection.level !== "hour";

export default function StatsPage(props: StatsPageProps) {
  const t = useT();
  const { stats, locale, unitsSystem, zoneFilter } = props;
  const [infoApp, setInfoApp] = useState<StatsAppRow | null>(null);
  const shownSelection = stats ? props.statsDataSelection : props.statsSelection;
  const range = useMemo(() => replyPeriodRange(stats, selectionToPeriodRange(shownSelection)), [stats, shownSelection]);
  const points = useMemo(() => chartPoints(stats?.stats.buckets ?? [], range, locale), [stats, range, locale]);
  const counts: BreakdownCounts = { ...props.cnnBreakdownCounts, ...(stats?.breakdownCounts ?? {}) };
  const received = stats?.stats.receivedBytes ?? 0;
  const sent = stats?.stats.sentBytes ?? 0;
  const zoneText = zoneTitle(zoneFilter, t);
  const subtitle = `${zoneText} - ${periodLabel(shownSelection, t, locale)}`;
  const canDrill = canDrillFrom(shownSelection);

  const openDetails = useCallback(
    (filter: StatsEntityFilter) => props.onIdentityReportOpen({ filter, periodRange: range, sortBy: "totalBytes", sortDirection: "desc", zone: zoneFilter }),
    [range, zoneFilter, props.onIdentityReportOpen],
  );
  const actions: RowActions = {
    onActivate: (item: ListItem) => (item.selected ? openDetails(item.filter) : props.onStatsEntityFilterChange(item.filter)),
    onOpenDetails: openDetails,
    onAppInfo: setInfoApp,
    onOpenFolder: (path: string) => void openExecutableFolder(path).catch((failure) => void writeLog("warn", `Open file location failed: ${failureText(failure)}`)),
  };

  const chartCards: CardMode[] = props.chartMode === "dual" ? ["received", "sent"] : [props.chartMode];
  const selectedBreakdown = BREAKDOWNS.find(([value]) => value === props.breakdownMode) ?? BREAKDOWNS[0];
  const countOf = (value: StatsBreakdown) => (value === "apps" ? stats?.stats.appCount ?? 0 : counts[value] ?? 0);
  const filter = props.statsEntityFilter;
  const FilterIcon = filter ? FILTER_ICONS[filter.kind] : Filter;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto" data-testid="stats-page">
      <div className="flex flex-wrap items-center gap-2">
        <SegmentedChoice
          label={t("stats.periodLabel", { defaultValue: "Stats period" })}
          value={(props.statsPeriod ?? "") as string}
          onChange={props.onStatsPeriodChange}
          options={SHORTCUTS.map(([value, key, english]) => ({ value, label: t(key, { defaultValue: english }) }))}
        />
        <Menu.Root>
          <Menu.Trigger asChild>
            <Button variant="outline" size="sm" aria-label={t("stats.moreTimePeriods", { defaultValue: "More time periods" })}>
              {t("stats.moreTimePeriods", { defaultValue: "More time periods" })}
              <ChevronDown className="h-4 w-4" aria-hidden />
            </Button>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content align="start" className="z-50 min-w-[12rem] rounded-md border border-border bg-popover p-1 text-sm shadow-md">
              {[
                ["today", t("stats.period.today", { defaultValue: "Today" })],
                ["yesterday", t("stats.period.yesterday", { defaultValue: "Yesterday" })],
                ["thisMonth", `${t("stats.period.thisMonth", { defaultValue: "This month" })} (${monthName(locale, 0)})`],
                ["previousMonth", `${t("stats.period.previousMonth", { defaultValue: "Previous month" })} (${monthName(locale, -1)})`],
              ].map(([value, label]) => (
                <Menu.Item key={value} className="cursor-pointer rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent" onSelect={() => props.onStatsPeriodChange(value)}>
                  {label}
                </Menu.Item>
              ))}
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>

      {stats && !stats.connectionHistoryEnabled && (
        <div role="status" className="flex items-center gap-2 rounded-md border border-info p-3 text-sm">
          <Info className="h-4 w-4 text-info" aria-hidden />
          <span className="flex-1">
            {t("stats.connectionHistoryDisabled.description", {
              defaultValue: "Connection details are not being stored. Application traffic totals continue, and existing connection history remains available.",
            })}
          </span>
          <Button variant="outline" size="sm" onClick={props.onOpenStatisticsSettings}>
            {t("stats.connectionHistoryDisabled.settings", { defaultValue: "Statistics settings" })}
          </Button>
        </div>
      )}
      {props.statsError && <p className="text-sm text-destructive" data-testid="stats-error">{props.statsError}</p>}

      <div className="flex flex-wrap items-center gap-2">
        <Badge tone="outline" data-testid="stats-total">
          {t("stats.direction.total", { defaultValue: "Total" })} <span dir="ltr">{formatTraffic(received + sent, unitsSystem, locale)}</span>
        </Badge>
        <SegmentedChoice
          size="xs"
          label={t("stats.chartModeLabel", { zone: zoneText, defaultValue: "{{zone}} chart mode" })}
          value={props.chartMode}
          onChange={props.onChartModeChange}
          options={[
            { value: "dual", label: t("stats.chartMode.dual", { defaultValue: "Dual" }) },
            { value: "received", label: t("stats.direction.received", { defaultValue: "Received" }) },
            { value: "sent", label: t("stats.direction.sent", { defaultValue: "Sent" }) },
            { value: "total", label: t("stats.direction.total", { defaultValue: "Total" }) },
            { value: "stacked", label: t("stats.chartMode.stacked", { defaultValue: "Stacked" }) },
            { value: "multi", label: t("stats.chartMode.multi", { defaultValue: "Multi" }) },
          ]}
        />
      </div>

      <div className={cx("flex gap-4", props.pending && "opacity-60")}>
        {chartCards.map((mode) => (
          <StatsChartCard
            key={mode}
            mode={mode}
            points={points}
            subtitle={subtitle}
            received={received}
            sent={sent}
            unitsSystem={unitsSystem}
            locale={locale}
            canDrill={canDrill}
            onBucketClick={props.onStatsBucketClick}
          />
        ))}
      </div>

      <div className="flex flex-wrap items-end justify-between gap-2">
        <div>
          <h2 className="text-lg font-semibold">{t("stats.breakdown.title", { defaultValue: "Breakdown" })}</h2>
          <p className="text-xs text-muted-foreground">{zoneText}</p>
        </div>
        <SegmentedChoice
          size="xs"
          label={t("stats.breakdownLabel", { defaultValue: "Stats breakdown" })}
          value={props.breakdownMode}
          onChange={props.onBreakdownModeChange}
          options={BREAKDOWNS.map(([value, key, english]) => ({ value, label: `${t(key, { defaultValue: english })} (${formatCount(countOf(value), locale)})` }))}
        />
      </div>

      <Card className="flex h-[28rem] min-h-0 flex-col gap-2 p-4" data-testid="stats-breakdown">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="flex-1 font-semibold">{t(selectedBreakdown[1], { defaultValue: selectedBreakdown[2] })}</h3>
          {props.breakdownMode === "apps" && (
            <Button variant="outline" size="sm" disabled={props.metadataRefreshPending} onClick={props.onMetadataRefresh}>
              <RefreshCw className={cx("h-4 w-4", props.metadataRefreshPending && "animate-spin")} aria-hidden />
              {t("stats.refreshAppMetadata", { defaultValue: "Refresh app details" })}
            </Button>
          )}
          <SegmentedChoice
            size="xs"
            label={t("stats.breakdownDirectionLabel", { zone: zoneText, defaultValue: "{{zone}} breakdown direction" })}
            value={props.breakdownValueMode}
            onChange={props.onBreakdownValueModeChange}
            options={[
              { value: "dual", label: t("stats.breakdownMode.dual", { defaultValue: "Dual" }) },
              { value: "received", label: t("stats.direction.received", { defaultValue: "Received" }) },
              { value: "sent", label: t("stats.direction.sent", { defaultValue: "Sent" }) },
              { value: "total", label: t("stats.direction.total", { defaultValue: "Total" }) },
            ]}
          />
        </div>
        <BreakdownList
          breakdown={props.breakdownMode}
          valueMode={props.breakdownValueMode}
          stats={stats}
          range={range}
          zone={zoneFilter}
          filter={filter}
          pending={props.pending}
          locale={locale}
          unitsSystem={unitsSystem}
          actions={actions}
        />
        {filter && (
          <div role="status" className="flex flex-wrap items-center gap-2 rounded-md border border-warning p-2 text-sm" data-testid="stats-filter-banner">
            <FilterIcon className="h-4 w-4 text-warning" aria-hidden />
            <span className="min-w-0 flex-1 truncate">
              {t("stats.filter.active", { defaultValue: "Filtered by" })} <span className="font-medium">{filterValueText(filter.label)}</span>
            </span>
            <Button variant="outline" size="sm" onClick={() => openDetails(filter)}>
              {t("appInfo.actions.identity", { defaultValue: "Show traffic details" })}
            </Button>
            <Button variant="ghost" size="sm" onClick={() => props.onStatsEntityFilterChange(null)}>
              {t("common.clear", { defaultValue: "Clear" })}
            </Button>
          </div>
        )}
      </Card>
      <AppInfoDialog app={infoApp} locale={locale} open={infoApp !== null} connected={props.connected ?? true} onOpenChange={(open) => !open && setInfoApp(null)} />
    </div>
  );
}

