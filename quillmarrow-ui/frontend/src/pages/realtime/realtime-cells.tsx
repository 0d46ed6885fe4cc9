// Small pieces the table and the detail panel share.
import { ArrowDownLeft, ArrowUpRight, Globe, House, Monitor } from "lucide-react";
import { formatTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import { cx } from "../../ui/primitives";

export const TRAFFIC_COLOUR = ["var(--traffic-received)", "var(--traffic-sent)"] as const;

export function TrafficValue({
  value,
  rate,
  active,
  direction,
  background,
  unitsSystem,
  locale,
  className,
}: {
  value: bigint;
  rate: boolean;
  active: boolean;
  direction: 0 | 1;
  background: boolean;
  unitsSystem: UnitsSystem;
  locale: string;
  className?: string;
}) {
  const shown = formatTraffic(Number(value), unitsSystem, locale) + (rate ? "/s" : "");
  const colour = TRAFFIC_COLOUR[direction];
  return (
    <span
      className={cx("relative inline-block rounded px-1 tabular-nums", !active && "text-muted-foreground", className)}
      style={active ? { color: colour } : undefined}
      title={value.toString()}
      dir="ltr"
    >
      {active && background && <span aria-hidden className="absolute inset-0 rounded" style={{ background: colour, opacity: 0.22 }} />}
      <span className="relative">{shown}</span>
    </span>
  );
}

export function ZoneIcon({ zone, className = "h-4 w-4" }: { zone: number; className?: string }) {
  if (zone === 1) return <Globe className={className} aria-hidden />;
  if (zone === 0) return <House className={className} aria-hidden />;
  return <Monitor className={className} aria-hidden />;
}

export function DirectionArrow({ direction, muted, className = "h-4 w-4" }: { direction: number; muted?: boolean; className?: string }) {
  const Icon = direction === 0 ? ArrowDownLeft : ArrowUpRight;
  return <Icon className={cx(className, "shrink-0", muted ? "text-muted-foreground" : direction === 0 ? "text-destructive" : "text-success")} aria-hidden />;
}
