import { Info, Shield, ShieldAlert, ShieldX, type LucideIcon } from "lucide-react";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import { cx } from "../../ui/primitives";
import type { SecurityFilter } from "./security-page-model";

interface TileCounts {
  high: number;
  warning: number;
  info: number;
  total: number;
}

const TILES: { key: keyof TileCounts; icon: LucideIcon; tone: string }[] = [
  { key: "high", icon: ShieldX, tone: "text-destructive" },
  { key: "warning", icon: ShieldAlert, tone: "text-warning" },
  { key: "info", icon: Info, tone: "text-success" },
  { key: "total", icon: Shield, tone: "text-foreground" },
];

/** The four counters; the first three toggle the filter of their name, the total clears it. */
export function SecurityTiles({
  counts,
  locale,
  filter,
  onFilterChange,
}: {
  counts: TileCounts;
  locale: string;
  filter: SecurityFilter | null;
  onFilterChange: (filter: SecurityFilter | null) => void;
}) {
  const t = useT();
  return (
    <div className="grid grid-cols-2 gap-3 lg:grid-cols-4" data-testid="security-tiles">
      {TILES.map(({ key, icon: Icon, tone }) => {
        const count = counts[key];
        const toggles = key !== "total";
        const pressed = toggles && filter === key;
        return (
          <button
            key={key}
            type="button"
            data-tile={key}
            aria-pressed={toggles ? pressed : undefined}
            onClick={() => onFilterChange(toggles && !pressed ? (key as SecurityFilter) : null)}
            className={cx(
              "flex items-center gap-3 rounded-lg border bg-card p-3 text-start transition-colors hover:bg-accent",
              pressed ? "border-primary ring-1 ring-primary" : "border-border",
            )}
          >
            <Icon className={cx("h-5 w-5 shrink-0", count > 0 ? tone : "text-muted-foreground")} aria-hidden />
            <span className="min-w-0 flex-1">
              <span className="block text-xs text-muted-foreground">{t(`security.tiles.${key}`)}</span>
              <span className={cx("block text-xl font-semibold tabular-nums", count > 0 ? tone : "text-muted-foreground")}>{formatCount(count, locale)}</span>
            </span>
          </button>
        );
      })}
    </div>
  );
}
