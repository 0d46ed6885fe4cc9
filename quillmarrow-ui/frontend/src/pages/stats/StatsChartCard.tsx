import { ArrowDown, ArrowUp, BarChart3 } from "lucide-react";
import { memo, useState, type MouseEvent } from "react";
import { Bar, BarChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, type TooltipProps } from "recharts";
import { useT } from "../../i18n";
import { formatTraffic, splitTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import type { ChartPoint } from "../../stats/chart-points";
import type { ChartMode } from "../../shell/use-stats-state";
import { Card } from "../../ui/primitives";

export type CardMode = Exclude<ChartMode, "dual">;
type Series = "received" | "sent" | "total";

const COLOURS: Record<Series, string> = { received: "var(--traffic-received)", sent: "var(--traffic-sent)", total: "var(--traffic-total)" };
const SERIES: Record<CardMode, Series[]> = { received: ["received"], sent: ["sent"], total: ["total"], multi: ["received", "sent"], stacked: ["received", "sent"] };
const SERIES_KEYS: Record<Series, [string, string]> = {
  received: ["stats.direction.received", "Received"],
  sent: ["stats.direction.sent", "Sent"],
  total: ["stats.direction.total", "Total"],
};
const TITLE_KEYS: Record<CardMode, [string, string]> = {
  received: SERIES_KEYS.received,
  sent: SERIES_KEYS.sent,
  total: SERIES_KEYS.total,
  stacked: ["stats.chartMode.stacked", "Stacked"],
  multi: ["stats.chartMode.multi", "Multi"],
};
const MAX_BAR = 20;

function radius(mode: CardMode, series: Series): [number, number, number, number] {
  if (mode !== "stacked") return [4, 4, 4, 4];
  return series === "received" ? [0, 0, 4, 4] : [4, 4, 0, 0];
}

function Figure({ bytes, unitsSystem, locale, icon }: { bytes: number; unitsSystem: UnitsSystem; locale: string; icon?: "received" | "sent" }) {
  const { value, unit } = splitTraffic(bytes, unitsSystem, locale);
  return (
    <span className="flex items-baseline gap-1" dir="ltr">
      {icon === "received" && <ArrowDown className="h-3.5 w-3.5 self-center text-received" aria-hidden />}
      {icon === "sent" && <ArrowUp className="h-3.5 w-3.5 self-center text-sent" aria-hidden />}
      <span className="text-xl font-semibold tabular-nums">{value}</span>
      <span className="text-xs text-muted-foreground">{unit}</span>
    </span>
  );
}

function ChartCard({
  mode,
  points,
  subtitle,
  received,
  sent,
  unitsSystem,
  locale,
  canDrill,
  onBucketClick,
}: {
  mode: CardMode;
  points: ChartPoint[];
  subtitle: string;
  received: number;
  sent: number;
  unitsSystem: UnitsSystem;
  locale: string;
  canDrill: boolean;
  onBucketClick: (start: number) => void;
}) {
  const t = useT();
  const [active, setActive] = useState<number | null>(null);
  const series = SERIES[mode];
  const Icon = mode === "received" ? ArrowDown : mode === "sent" ? ArrowUp : BarChart3;
  const iconClass = mode === "received" ? "text-received" : mode === "sent" ? "text-sent" : "text-primary";
  const seriesName = (s: Series) => t(SERIES_KEYS[s][0], { defaultValue: SERIES_KEYS[s][1] });

  const onClick = (event: MouseEvent) => {
    if (!canDrill || active === null || !points[active]) return;
    event.stopPropagation();
    (document.activeElement as HTMLElement | null)?.blur?.();
    onBucketClick(points[active].start);
  };

  const tooltip = ({ active: shown, payload }: TooltipProps<number, string>) => {
    if (!shown || !payload?.length) return null;
    const point = payload[0].payload as ChartPoint;
    return (
      <div className="rounded-md border border-border bg-popover p-2 text-xs shadow-md">
        <div className="mb-1 font-medium">{point.range}</div>
        {series.map((s) => (
          <div key={s} className="flex items-center gap-2">
            <span className="h-2 w-2 rounded-sm" style={{ background: COLOURS[s] }} />
            {seriesName(s)}: {formatTraffic(point[s], unitsSystem, locale)}
          </div>
        ))}
      </div>
    );
  };

  return (
    <Card className="flex min-w-0 flex-1 flex-col gap-2 p-4" data-testid={`stats-chart-${mode}`}>
      <div className="flex items-start gap-2">
        <Icon className={`mt-1 h-4 w-4 ${iconClass}`} aria-hidden />
        <div className="min-w-0 flex-1">
          <h3 className="font-semibold">{t(TITLE_KEYS[mode][0], { defaultValue: TITLE_KEYS[mode][1] })}</h3>
          <p className="truncate text-xs text-muted-foreground">{subtitle}</p>
        </div>
        <div className="flex flex-col items-end gap-1">
          {mode === "received" && <Figure bytes={received} unitsSystem={unitsSystem} locale={locale} />}
          {mode === "sent" && <Figure bytes={sent} unitsSystem={unitsSystem} locale={locale} />}
          {(mode === "total" || mode === "stacked" || mode === "multi") && (
            <>
              <Figure bytes={received} unitsSystem={unitsSystem} locale={locale} icon="received" />
              <Figure bytes={sent} unitsSystem={unitsSystem} locale={locale} icon="sent" />
            </>
          )}
        </div>
      </div>
      <div
        className="traffic-drill-chart h-44"
        data-active-bucket={canDrill && active !== null}
        data-testid="stats-chart-area"
        data-points={points.length}
        onClick={onClick}
        dir="ltr"
      >
        <ResponsiveContainer width="100%" height="100%">
          <BarChart
            data={points}
            margin={{ top: 8, right: 8, bottom: 0, left: 8 }}
            onMouseMove={(state) => setActive(typeof state?.activeTooltipIndex === "number" ? state.activeTooltipIndex : null)}
            onMouseLeave={() => setActive(null)}
          >
            <CartesianGrid vertical={false} stroke="var(--border)" />
            <XAxis dataKey="label" interval="preserveStartEnd" minTickGap={16} tickLine={false} axisLine={false} tick={{ fontSize: 11, fill: "var(--muted-foreground)" }} />
            <Tooltip content={tooltip} cursor={{ fill: "var(--muted)", fillOpacity: 0.45 }} isAnimationActive={false} />
            {series.map((s) => (
              <Bar
                key={s}
                dataKey={s}
                name={seriesName(s)}
                fill={COLOURS[s]}
                maxBarSize={MAX_BAR}
                radius={radius(mode, s)}
                stackId={mode === "stacked" ? "traffic" : undefined}
                isAnimationActive={false}
              />
            ))}
          </BarChart>
        </ResponsiveContainer>
      </div>
    </Card>
  );
}

/** The charts redraw only when their points or figures change, not with every render of the page. */
export const StatsChartCard = memo(ChartCard);
