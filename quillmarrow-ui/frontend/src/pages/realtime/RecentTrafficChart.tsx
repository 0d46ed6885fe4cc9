import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { useT } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { failureText } from "../../lib/normalise";
import { formatTraffic, niceStep, type UnitsSystem } from "../../lib/traffic-formatters";
import { parseOverviewTraffic, type TrafficSample } from "../../traffic/overview-frame";
import { fetchRealtimeChart } from "../../traffic/requests";
import { afterBucketSecond, mergeSamples } from "./recent-traffic";
import { TRAFFIC_COLOUR } from "./realtime-cells";

export const CHART_HEIGHT = 208;
const MIN_TICK_GAP = 45;

export interface ChartQuery {
  identity: number;
  flowId: string;
  zone: number;
  active: boolean;
  sampleTime: number;
  automatic: boolean;
}

/** The kept points of the item's chart, asked again with every new snapshot time. */
export function useRecentTraffic({ identity, flowId, zone, active, sampleTime, automatic }: ChartQuery) {
  const [points, setPoints] = useState<TrafficSample[]>([]);
  const [available, setAvailable] = useState(true);
  const [error, setError] = useState("");
  const kept = useRef<TrafficSample[]>([]);
  const running = useRef(false);
  const generation = useRef(0);
  const answered = useRef<number | null>(null);
  const live = useRef({ active, sampleTime });
  live.current = { active, sampleTime };

  const request = useCallback(async function request(): Promise<void> {
    if (running.current || !live.current.active) return;
    running.current = true;
    const mine = generation.current;
    const asked = live.current.sampleTime;
    const stale = () => mine !== generation.current || !live.current.active || document.visibilityState === "hidden";
    try {
      const frame = parseOverviewTraffic(await fetchRealtimeChart(identity, flowId, afterBucketSecond(kept.current)));
      if (stale()) return;
      kept.current = mergeSamples(kept.current, frame, zone);
      answered.current = asked;
      setPoints(kept.current);
      setAvailable(frame.chartAvailable);
      setError("");
    } catch (failure) {
      if (!stale()) setError(failureText(failure));
    } finally {
      running.current = false;
      if (mine !== generation.current || live.current.sampleTime !== asked) void request();
    }
  }, [identity, flowId, zone]);

  useEffect(() => {
    generation.current++;
    if (active) void request();
  }, [active, request]);
  useEffect(() => {
    if (automatic || answered.current !== sampleTime) void request();
    // only a new snapshot time asks here
  }, [sampleTime]);
  return { points, available, error };
}

function useWidth() {
  const element = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    setWidth(node.clientWidth);
    const observer = new ResizeObserver(() => setWidth(node.clientWidth));
    observer.observe(node);
    return () => observer.disconnect();
  }, []);
  return { element, width };
}

const pathOf = (points: readonly TrafficSample[], x: (t: number) => number, y: (v: number) => number, pick: (p: TrafficSample) => number) =>
  points.map((p, i) => `${i === 0 ? "M" : "L"}${x(p.t).toFixed(1)},${y(pick(p)).toFixed(1)}`).join("");

export function RecentTrafficChart({
  points,
  series,
  locale,
  unitsSystem,
}: {
  points: TrafficSample[];
  series: "in" | "out" | "both";
  locale: string;
  unitsSystem: UnitsSystem;
}) {
  const t = useT();
  const { element, width } = useWidth();
  const [hover, setHover] = useState<number | null>(null);
  const showIn = series !== "out";
  const showOut = series !== "in";
  let largest = 0;
  for (const p of points) largest = Math.max(largest, showIn ? p.inBps : 0, showOut ? p.outBps : 0);
  const top = Math.max(1, largest);
  const step = niceStep(largest);
  const first = points[0]?.t ?? 0;
  const span = Math.max(1, (points[points.length - 1]?.t ?? 0) - first);
  const x = (time: number) => ((time - first) / span) * width;
  const y = (value: number) => CHART_HEIGHT - (value / top) * CHART_HEIGHT;
  const rate = (value: number) => `${formatTraffic(value, unitsSystem, locale)}/s`;
  const clock = dateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
  const tickCount = Math.max(1, Math.floor(width / MIN_TICK_GAP));
  const ticks: number[] = [];
  if (points.length > 1) {
    const every = Math.max(1, Math.ceil(points.length / tickCount));
    for (let i = 0; i < points.length; i += every) ticks.push(points[i].t);
  }
  const area = (pick: (p: TrafficSample) => number) => `${pathOf(points, x, y, pick)}L${x(points[points.length - 1]?.t ?? 0)},${CHART_HEIGHT}L0,${CHART_HEIGHT}Z`;
  const onMove = (event: MouseEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    if (points.length === 0 || box.width === 0) return;
    const time = first + ((event.clientX - box.left) / box.width) * span;
    let best = 0;
    for (let i = 1; i < points.length; i++) if (Math.abs(points[i].t - time) < Math.abs(points[best].t - time)) best = i;
    setHover(best);
  };
  const hovered = hover !== null ? points[hover] : undefined;
  return (
    <div ref={element} className="relative w-full" dir="ltr" data-testid="recent-traffic-chart" data-points={points.length}>
      {width > 0 && (
        <svg width={width} height={CHART_HEIGHT} onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
          <line x1={0} x2={width} y1={y(step)} y2={y(step)} stroke="var(--border)" />
          <line x1={0} x2={width} y1={y(step / 2)} y2={y(step / 2)} stroke="var(--border)" />
          {points.length > 0 && showIn && (
            <>
              <path d={area((p) => p.inBps)} fill={TRAFFIC_COLOUR[0]} fillOpacity={0.15} />
              <path d={pathOf(points, x, y, (p) => p.inBps)} fill="none" stroke={TRAFFIC_COLOUR[0]} strokeWidth={1.5} data-testid="chart-in" />
            </>
          )}
          {points.length > 0 && showOut && (
            <>
              <path d={area((p) => p.outBps)} fill={TRAFFIC_COLOUR[1]} fillOpacity={0.15} />
              <path d={pathOf(points, x, y, (p) => p.outBps)} fill="none" stroke={TRAFFIC_COLOUR[1]} strokeWidth={1.5} data-testid="chart-out" />
            </>
          )}
          {hovered && <line x1={x(hovered.t)} x2={x(hovered.t)} y1={0} y2={CHART_HEIGHT} stroke="var(--ring)" />}
        </svg>
      )}
      <span className="pointer-events-none absolute end-1 rounded bg-background px-1 text-[10px] text-muted-foreground" style={{ top: y(step) + 2 }} data-testid="chart-step">
        {rate(step)}
      </span>
      <div className="relative h-4 text-[10px] text-muted-foreground">
        {ticks.map((tick) => (
          <span key={tick} className="absolute -translate-x-1/2" style={{ left: x(tick) }}>
            {clock.format(tick)}
          </span>
        ))}
      </div>
      {hovered && (
        <div role="tooltip" className="pointer-events-none absolute left-2 top-2 rounded-md border border-border bg-popover px-2 py-1 text-xs text-popover-foreground shadow">
          <div>{dateTimeFormat(locale, { timeStyle: "medium" }).format(hovered.t)}</div>
          {showIn && <div style={{ color: TRAFFIC_COLOUR[0] }}>{t("realtime.in")}: {rate(hovered.inBps)}</div>}
          {showOut && <div style={{ color: TRAFFIC_COLOUR[1] }}>{t("realtime.out")}: {rate(hovered.outBps)}</div>}
        </div>
      )}
    </div>
  );
}
