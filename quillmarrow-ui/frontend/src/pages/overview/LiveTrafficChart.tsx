import { memo, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import type { TrafficSample } from "../../traffic/overview-frame";

// The live chart is redrawn on every update with up to 300 points per series: a plain
// SVG path whose coordinates are whole tenths of a view unit (integers print far faster
// than fixed decimals), one path per series shared by its area and its line.
const WIDTH = 6000;
const HEIGHT = 1280;
// the area closes around the view's edges, so the line drawn from the same path shows no closing edge
const OUTSIDE = 40;

/** Monotone cubic (Fritsch-Carlson) path through the points, as an SVG path with whole-number coordinates. */
export function monotonePath(xs: number[], ys: number[]): string {
  const n = xs.length;
  if (n === 0) return "";
  const r = Math.round;
  if (n === 1) return `M${r(xs[0])},${r(ys[0])}`;
  const slopes: number[] = [];
  for (let i = 0; i < n - 1; i++) slopes.push((ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i] || 1));
  const tangents = [slopes[0]];
  for (let i = 1; i < n - 1; i++) tangents.push(slopes[i - 1] * slopes[i] <= 0 ? 0 : (slopes[i - 1] + slopes[i]) / 2);
  tangents.push(slopes[n - 2]);
  for (let i = 0; i < n - 1; i++) {
    if (slopes[i] === 0) {
      tangents[i] = 0;
      tangents[i + 1] = 0;
      continue;
    }
    const a = tangents[i] / slopes[i];
    const b = tangents[i + 1] / slopes[i];
    const h = a * a + b * b;
    if (h > 9) {
      const scale = 3 / Math.sqrt(h);
      tangents[i] = scale * a * slopes[i];
      tangents[i + 1] = scale * b * slopes[i];
    }
  }
  // plain concatenation: several times faster here than template literals joined from an array
  let path = "M" + r(xs[0]) + "," + r(ys[0]);
  for (let i = 0; i < n - 1; i++) {
    const dx = (xs[i + 1] - xs[i]) / 3;
    path += "C" + r(xs[i] + dx) + "," + r(ys[i] + tangents[i] * dx) + " " + r(xs[i + 1] - dx) + "," + r(ys[i + 1] - tangents[i + 1] * dx) + " " + r(xs[i + 1]) + "," + r(ys[i + 1]);
  }
  return path;
}

/** The series' curve, continued outside the view down to the baseline and closed, so it serves as area and line. */
export function seriesPath(xs: number[], ys: number[]): string {
  const line = monotonePath(xs, ys);
  if (!line) return "";
  const right = WIDTH + OUTSIDE;
  const bottom = HEIGHT + OUTSIDE;
  return `${line}L${right},${Math.round(ys[ys.length - 1])}L${right},${bottom}L${-OUTSIDE},${bottom}L${-OUTSIDE},${Math.round(ys[0])}Z`;
}

let chartCount = 0;

interface LiveTrafficChartProps {
  samples: TrafficSample[];
  largest: number;
  step: number;
  stepLabel: string;
  formatTime: (t: number) => string;
  formatRate: (value: number) => string;
  downloadLabel: string;
  uploadLabel: string;
  onPoint: (t: number) => void;
}

function LiveTrafficChartView({ samples, largest, step, stepLabel, formatTime, formatRate, downloadLabel, uploadLabel, onPoint }: LiveTrafficChartProps) {
  const svg = useRef<SVGSVGElement>(null);
  const inPath = useRef<SVGPathElement>(null);
  const outPath = useRef<SVGPathElement>(null);
  const [id] = useState(() => `live-chart-${++chartCount}`);
  const [hover, setHover] = useState<number | null>(null);
  const top = Math.max(1, largest);
  const first = samples[0]?.t ?? 0;
  const span = Math.max(1, (samples[samples.length - 1]?.t ?? 0) - first);
  const x = (t: number) => ((t - first) / span) * WIDTH;
  const y = (value: number) => HEIGHT - (value / top) * HEIGHT;
  const paths = useMemo(() => {
    const xs = samples.map((s) => x(s.t));
    return { inBps: seriesPath(xs, samples.map((s) => y(s.inBps))), outBps: seriesPath(xs, samples.map((s) => y(s.outBps))) };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [samples, top]);
  // set outside React: comparing the long old and new path texts costs more than writing them
  useLayoutEffect(() => {
    inPath.current?.setAttribute("d", paths.inBps);
    outPath.current?.setAttribute("d", paths.outBps);
  }, [paths]);
  const indexAt = (event: MouseEvent) => {
    const box = svg.current?.getBoundingClientRect();
    if (!box || samples.length === 0) return null;
    const t = first + ((event.clientX - box.left) / box.width) * span;
    let best = 0;
    for (let i = 1; i < samples.length; i++) if (Math.abs(samples[i].t - t) < Math.abs(samples[best].t - t)) best = i;
    return best;
  };
  const hovered = hover !== null ? samples[hover] : undefined;
  return (
    <div className="relative h-full w-full">
      <svg
        ref={svg}
        viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
        preserveAspectRatio="none"
        className="h-full w-full cursor-pointer"
        data-testid="live-chart"
        onMouseMove={(event) => setHover(indexAt(event))}
        onMouseLeave={() => setHover(null)}
        onClick={(event) => {
          const index = indexAt(event);
          if (index !== null && samples[index].t > 0) onPoint(samples[index].t);
        }}
      >
        <defs>
          {/* vector-effect is not inherited from the use elements, so the paths carry it */}
          <path ref={inPath} id={`${id}-in`} vectorEffect="non-scaling-stroke" />
          <path ref={outPath} id={`${id}-out`} vectorEffect="non-scaling-stroke" />
        </defs>
        <line x1={0} x2={WIDTH} y1={y(step)} y2={y(step)} stroke="var(--border)" vectorEffect="non-scaling-stroke" />
        <line x1={0} x2={WIDTH} y1={y(step / 2)} y2={y(step / 2)} stroke="var(--border)" vectorEffect="non-scaling-stroke" />
        <use href={`#${id}-in`} fill="var(--traffic-received)" fillOpacity={0.12} stroke="none" />
        <use href={`#${id}-out`} fill="var(--traffic-sent)" fillOpacity={0.12} stroke="none" />
        <use href={`#${id}-in`} fill="none" stroke="var(--traffic-received)" strokeWidth={1.5} />
        <use href={`#${id}-out`} fill="none" stroke="var(--traffic-sent)" strokeWidth={1.5} />
        {hovered && <line x1={x(hovered.t)} x2={x(hovered.t)} y1={0} y2={HEIGHT} stroke="var(--ring)" vectorEffect="non-scaling-stroke" />}
      </svg>
      <span className="pointer-events-none absolute end-1 text-[10px] text-muted-foreground" style={{ top: `calc(${(y(step) / HEIGHT) * 100}% + 2px)` }}>
        {stepLabel}
      </span>
      {hovered && (
        <div role="tooltip" className="pointer-events-none absolute left-2 top-2 rounded-md border border-border bg-popover px-2 py-1 text-xs text-popover-foreground shadow">
          <div>{formatTime(hovered.t)}</div>
          <div style={{ color: "var(--traffic-received)" }}>
            {downloadLabel}: {formatRate(hovered.inBps)}
          </div>
          <div style={{ color: "var(--traffic-sent)" }}>
            {uploadLabel}: {formatRate(hovered.outBps)}
          </div>
        </div>
      )}
    </div>
  );
}

export const LiveTrafficChart = memo(LiveTrafficChartView);
