import { memo, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import type { TrafficSample } from "../../traffic/overview-frame";
import { HEIGHT, SeriesPathPrinter, viewOf, xOf } from "./live-chart-drawing";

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
  const inArea = useRef<SVGPathElement>(null);
  const outArea = useRef<SVGPathElement>(null);
  const inLine = useRef<SVGPathElement>(null);
  const outLine = useRef<SVGPathElement>(null);
  const [hover, setHover] = useState<number | null>(null);
  const top = Math.max(1, largest);
  const printers = useRef<{ inBps: SeriesPathPrinter; outBps: SeriesPathPrinter }>(null);
  printers.current ??= { inBps: new SeriesPathPrinter(), outBps: new SeriesPathPrinter() };
  const drawing = useMemo(() => {
    const state = printers.current!;
    const view = viewOf(samples);
    return { view, inBps: state.inBps.print(samples, view, top, (s) => s.inBps), outBps: state.outBps.print(samples, view, top, (s) => s.outBps) };
  }, [samples, top]);
  const { view } = drawing;
  const first = samples[0]?.t ?? 0;
  const span = Math.max(1, (samples[samples.length - 1]?.t ?? 0) - first);
  const x = (t: number) => xOf(view, t);
  const y = (value: number) => HEIGHT - (value / top) * HEIGHT;
  // Set outside React: comparing the long old and new path texts costs more than writing them.
  // Area and line are separate paths: a changed path shared through use elements makes
  // the browser rebuild every use's copy of it.
  useLayoutEffect(() => {
    inArea.current?.setAttribute("d", drawing.inBps);
    inLine.current?.setAttribute("d", drawing.inBps);
    outArea.current?.setAttribute("d", drawing.outBps);
    outLine.current?.setAttribute("d", drawing.outBps);
  }, [drawing]);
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
        viewBox={`0 0 ${view.width} ${HEIGHT}`}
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
        <line x1={0} x2={view.width} y1={y(step)} y2={y(step)} stroke="var(--border)" vectorEffect="non-scaling-stroke" />
        <line x1={0} x2={view.width} y1={y(step / 2)} y2={y(step / 2)} stroke="var(--border)" vectorEffect="non-scaling-stroke" />
        <path ref={inArea} fill="var(--traffic-received)" fillOpacity={0.12} stroke="none" />
        <path ref={outArea} fill="var(--traffic-sent)" fillOpacity={0.12} stroke="none" />
        <path ref={inLine} fill="none" stroke="var(--traffic-received)" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
        <path ref={outLine} fill="none" stroke="var(--traffic-sent)" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
        {hovered && <line x1={x(hovered.t)} x2={x(hovered.t)} y1={0} y2={HEIGHT} stroke="var(--ring)" vectorEffect="non-scaling-stroke" />}
      </svg>
      {/* the curves run under the label: its plate of the card's colour keeps it readable over them */}
      <span
        className="pointer-events-none absolute end-1 rounded bg-card px-1 text-[10px] text-muted-foreground"
        style={{ top: `calc(${(y(step) / HEIGHT) * 100}% + 2px)` }}
        data-testid="chart-scale-label"
      >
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
