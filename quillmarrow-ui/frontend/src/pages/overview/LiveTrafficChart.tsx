import { memo, useMemo, useRef, useState, type MouseEvent } from "react";
import type { TrafficSample } from "../../traffic/overview-frame";

// The live chart is redrawn every two seconds with up to 300 points per series; a
// plain SVG path keeps that to a fraction of a millisecond where a general chart
// library re-lays out its whole tree.
const WIDTH = 600;
const HEIGHT = 128;

/** Monotone cubic (Fritsch-Carlson) path through the points, as an SVG path. */
export function monotonePath(xs: number[], ys: number[]): string {
  const n = xs.length;
  if (n === 0) return "";
  if (n === 1) return `M${xs[0]},${ys[0]}`;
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
  let path = `M${xs[0].toFixed(1)},${ys[0].toFixed(1)}`;
  for (let i = 0; i < n - 1; i++) {
    const dx = (xs[i + 1] - xs[i]) / 3;
    path += `C${(xs[i] + dx).toFixed(1)},${(ys[i] + tangents[i] * dx).toFixed(1)} ${(xs[i + 1] - dx).toFixed(1)},${(ys[i + 1] - tangents[i + 1] * dx).toFixed(1)} ${xs[i + 1].toFixed(1)},${ys[i + 1].toFixed(1)}`;
  }
  return path;
}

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
  const [hover, setHover] = useState<number | null>(null);
  const top = Math.max(1, largest);
  const first = samples[0]?.t ?? 0;
  const span = Math.max(1, (samples[samples.length - 1]?.t ?? 0) - first);
  const x = (t: number) => ((t - first) / span) * WIDTH;
  const y = (value: number) => HEIGHT - (value / top) * HEIGHT;
  const paths = useMemo(() => {
    const xs = samples.map((s) => x(s.t));
    const area = (line: string) => (line ? `${line}L${WIDTH},${HEIGHT}L0,${HEIGHT}Z` : "");
    const inLine = monotonePath(xs, samples.map((s) => y(s.inBps)));
    const outLine = monotonePath(xs, samples.map((s) => y(s.outBps)));
    return { inLine, outLine, inArea: area(inLine), outArea: area(outLine) };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [samples, top]);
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
        <line x1={0} x2={WIDTH} y1={y(step)} y2={y(step)} stroke="var(--border)" vectorEffect="non-scaling-stroke" />
        <line x1={0} x2={WIDTH} y1={y(step / 2)} y2={y(step / 2)} stroke="var(--border)" vectorEffect="non-scaling-stroke" />
        <path d={paths.inArea} fill="var(--traffic-received)" fillOpacity={0.12} />
        <path d={paths.outArea} fill="var(--traffic-sent)" fillOpacity={0.12} />
        <path d={paths.inLine} fill="none" stroke="var(--traffic-received)" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
        <path d={paths.outLine} fill="none" stroke="var(--traffic-sent)" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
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
