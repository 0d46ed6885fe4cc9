import { Earth, Info, Network } from "lucide-react";
import { memo } from "react";
import { Area, AreaChart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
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
  onOpenWindow: (bucketStart: number) => void;
}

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
  let largest = 0;
  for (const s of samples) largest = Math.max(largest, s.inBps, s.outBps);
  const step = niceStep(largest);
  const Icon = zone === "internet" ? Earth : Network;
  const description = zone === "internet" ? t("overview.zone.internetDescription") : t("overview.zone.localNetworkDescription");
  const timeFormat = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit", second: "2-digit" });
  return (
    <Card className="flex flex-col gap-3 p-4" data-testid={`zone-card-${zone}`}>
      <div className="flex items-center gap-2">
        <Icon className="h-4 w-4 text-primary" aria-hidden />
        <h2 className="font-medium">{zone === "internet" ? t("stats.zone.internet") : t("stats.zone.localNetwork")}</h2>
        <InfoHoverCard trigger={<button type="button" aria-label={description} className="text-muted-foreground"><Info className="h-4 w-4" /></button>}>
          {description}
        </InfoHoverCard>
      </div>
      <div className="grid grid-cols-4 gap-2 text-sm">
        <Figure label={t("overview.live.downloadSpeed")} value={speed(rates?.rateInBps)} testId="download" />
        <Figure label={t("overview.live.uploadSpeed")} value={speed(rates?.rateOutBps)} testId="upload" />
        <Figure label={t("overview.traffic.received24h")} value={totals ? formatTraffic(totals.receivedBytes, unitsSystem, locale) : "…"} testId="received24h" />
        <Figure label={t("overview.traffic.sent24h")} value={totals ? formatTraffic(totals.sentBytes, unitsSystem, locale) : "…"} testId="sent24h" />
      </div>
      <section aria-label={t("overview.live.title")} aria-busy={busy} className="traffic-drill-chart h-32" data-active-bucket="true">
        {chartUnavailable ? (
          <p className="flex h-full items-center justify-center text-sm text-muted-foreground">{t("overview.live.unavailable")}</p>
        ) : (
          <ResponsiveContainer width="100%" height="100%">
            <AreaChart
              data={samples}
              margin={{ top: 4, right: 4, bottom: 0, left: 4 }}
              onClick={(state) => {
                const label = Number(state?.activeLabel);
                const index = Number(state?.activeTooltipIndex);
                const point = label > 0 ? label : Number.isFinite(index) ? samples[index]?.t : undefined;
                if (!point) return;
                (document.activeElement as HTMLElement | null)?.blur?.();
                onOpenWindow(bucketStartOf(point));
              }}
            >
              <XAxis dataKey="t" hide type="number" domain={["dataMin", "dataMax"]} />
              <YAxis hide domain={[0, Math.max(1, largest)]} />
              <ReferenceLine y={step} stroke="var(--border)" label={{ value: rateText(step), position: "insideTopRight", fontSize: 10, fill: "var(--muted-foreground)" }} />
              <ReferenceLine y={step / 2} stroke="var(--border)" />
              <Tooltip
                labelFormatter={(value) => timeFormat.format(new Date(Number(value)))}
                formatter={(value, name) => [rateText(Number(value)), name === "inBps" ? t("overview.live.download") : t("overview.live.upload")]}
                contentStyle={{ background: "var(--popover)", borderColor: "var(--border)", color: "var(--popover-foreground)", fontSize: 12 }}
              />
              <Area type="monotone" dataKey="inBps" stroke="var(--traffic-received)" fill="var(--traffic-received)" fillOpacity={0.12} strokeWidth={1.5} isAnimationActive={false} />
              <Area type="monotone" dataKey="outBps" stroke="var(--traffic-sent)" fill="var(--traffic-sent)" fillOpacity={0.12} strokeWidth={1.5} isAnimationActive={false} />
            </AreaChart>
          </ResponsiveContainer>
        )}
      </section>
    </Card>
  );
}

function Figure({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="font-semibold tabular-nums" data-testid={testId}>
        {value}
      </div>
    </div>
  );
}

export const ZoneTrafficCard = memo(ZoneTrafficCardView);
