import { Earth, Info, Network } from "lucide-react";
import { memo, useCallback } from "react";
import { ContainedFigure } from "./ContainedFigure";
import { LiveTrafficChart } from "./LiveTrafficChart";
import { useT } from "../../i18n";
import { formatTraffic, niceStep, splitTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import type { TrafficSample, ZoneRates } from "../../traffic/overview-frame";
import { InfoHoverCard } from "../../ui/overlays";
import { Card } from "../../ui/primitives";
import type { ZoneTotals } from "./overview-traffic-store";

export type Zone = "internet" | "localNetwork";

interface ZoneTrafficCardProps {
  zone: Zone;
  rates: ZoneRates | null;
  totals: ZoneTotals | null;
  samples: TrafficSample[];
  chartUnavailable: boolean;
  busy: boolean;
  locale: string;
  unitsSystem: UnitsSystem;
  onOpenWindow: (zone: Zone, bucketStart: number) => void;
}

const timeFormats = new Map<string, Intl.DateTimeFormat>();
const timeFormat = (locale: string) => {
  let format = timeFormats.get(locale);
  if (!format) timeFormats.set(locale, (format = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit", second: "2-digit" })));
  return format;
};

// The chart's box never depends on its drawing: redrawing it lays out and paints only inside.
const CHART_CONTAINMENT = { contain: "strict" } as const;

// A column takes its fair quarter, or 5.5rem (a speed such as "999.99 KB/s") where there is room for more, then
// grows to fit its label. The size-contained figures do not count: a changed value never moves the columns.
const FIGURE_COLUMNS = { gridTemplateColumns: "repeat(4, minmax(min(5.5rem, calc(25% - 6px)), auto))" } as const;

export const bucketStartOf = (t: number) => Math.floor(t / 1000 / 300) * 300;

function ZoneTrafficCardView({ zone, rates, totals, samples, chartUnavailable, busy, locale, unitsSystem, onOpenWindow }: ZoneTrafficCardProps) {
  const t = useT();
  const rateText = (value: number) => {
    const split = splitTraffic(value, unitsSystem, locale);
    return t("overview.live.rateValue", { value: split.value, unit: split.unit });
  };
  const speed = (value: number | undefined) => {
    if (value === undefined) return "…";
    const split = splitTraffic(value, unitsSystem, locale);
    return `${split.value} ${t("overview.live.unitPerSecond", { unit: split.unit })}`;
  };
  const formatTime = useCallback((value: number) => timeFormat(locale).format(new Date(value)), [locale]);
  const openPoint = useCallback(
    (point: number) => {
      (document.activeElement as HTMLElement | null)?.blur?.();
      onOpenWindow(zone, bucketStartOf(point));
    },
    [onOpenWindow, zone],
  );
  let largest = 0;
  for (const s of samples) largest = Math.max(largest, s.inBps, s.outBps);
  const step = niceStep(largest);
  return (
    <Card className="flex flex-col gap-3 p-4" data-testid={`zone-card-${zone}`}>
      <ZoneHeading zone={zone} />
      {/* labels on the first row, figures on the second: a label that wraps moves all four figures alike */}
      <div className="grid grid-flow-col grid-rows-[auto_auto] gap-x-2 text-sm" style={FIGURE_COLUMNS} data-testid="zone-figures">
        <Figure label={t("overview.live.downloadSpeed")} value={speed(rates?.rateInBps)} testId="download" />
        <Figure label={t("overview.live.uploadSpeed")} value={speed(rates?.rateOutBps)} testId="upload" />
        <Figure label={t("overview.traffic.received24h")} value={totals ? formatTraffic(totals.receivedBytes, unitsSystem, locale) : "…"} testId="received24h" />
        <Figure label={t("overview.traffic.sent24h")} value={totals ? formatTraffic(totals.sentBytes, unitsSystem, locale) : "…"} testId="sent24h" />
      </div>
      <section aria-label={t("overview.live.title")} aria-busy={busy} className="traffic-drill-chart h-32" style={CHART_CONTAINMENT} data-active-bucket="true">
        {chartUnavailable ? (
          <p className="flex h-full items-center justify-center text-sm text-muted-foreground">{t("overview.live.unavailable")}</p>
        ) : (
          <LiveTrafficChart
            samples={samples}
            largest={largest}
            step={step}
            stepLabel={rateText(step)}
            formatTime={formatTime}
            formatRate={rateText}
            downloadLabel={t("overview.live.download")}
            uploadLabel={t("overview.live.upload")}
            onPoint={openPoint}
          />
        )}
      </section>
    </Card>
  );
}

// Kept out of the live updates' re-render: the icons and the hover card never change with the traffic.
const ZoneHeading = memo(function ZoneHeading({ zone }: { zone: Zone }) {
  const t = useT();
  const Icon = zone === "internet" ? Earth : Network;
  const description = zone === "internet" ? t("overview.zone.internetDescription") : t("overview.zone.localNetworkDescription");
  return (
    <div className="flex items-center gap-2">
      <Icon className="h-4 w-4 text-primary" aria-hidden />
      <h2 className="font-medium">{zone === "internet" ? t("stats.zone.internet") : t("stats.zone.localNetwork")}</h2>
      <InfoHoverCard trigger={<button type="button" aria-label={description} className="text-muted-foreground"><Info className="h-4 w-4" /></button>}>
        {description}
      </InfoHoverCard>
    </div>
  );
});

/**
 * Two cells of the figures' grid, the label's and the figure's. The contained figure sits inside its cell: a grid
 * item is laid out with its grid, so only a box within it lays out on its own when the value changes.
 */
const Figure = memo(function Figure({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div>
        <ContainedFigure className="font-semibold tabular-nums" testId={testId}>
          {value}
        </ContainedFigure>
      </div>
    </>
  );
});

export const ZoneTrafficCard = memo(ZoneTrafficCardView);
