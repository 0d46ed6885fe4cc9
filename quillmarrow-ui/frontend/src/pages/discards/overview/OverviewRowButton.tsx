import { memo } from "react";
import { AppIcon } from "../../../apps/AppIcon";
import { useT } from "../../../i18n";
import { formatCount } from "../../../lib/traffic-formatters";
import { Badge } from "../../../ui/primitives";
import { AppDetailsCard } from "./AppDetailsCard";
import { barPercent, type OverviewRow } from "./overview-rows";
import { agoText } from "./overview-texts";

export const OVERVIEW_ROW_HEIGHT = 60;

interface RowProps {
  row: OverviewRow;
  largest: number;
  locale: string;
  relativeTimeLocale: string;
  now: number;
  compact?: boolean;
  onOpen: (row: OverviewRow) => void;
}

/** One entry of a section: icon, texts, a bar against the largest shown, badges and packets. */
export const OverviewRowButton = memo(function OverviewRowButton({ row, largest, locale, relativeTimeLocale, now, compact = false, onOpen }: RowProps) {
  const t = useT();
  const bar = compact ? null : barPercent(row.packets, largest);
  const ago = row.app && row.lastSeen > 0 ? agoText(t, row.lastSeen, now, relativeTimeLocale) : "";
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="overview-row"
      onClick={() => onOpen(row)}
      onKeyDown={(key) => {
        if (key.key === "Enter" || key.key === " ") {
          key.preventDefault();
          onOpen(row);
        }
      }}
      className="flex w-full cursor-pointer items-center gap-3 rounded-md px-2 py-1.5 text-start hover:bg-accent"
      style={compact ? undefined : { height: OVERVIEW_ROW_HEIGHT }}
    >
      {row.iconToken && <AppIcon iconToken={row.iconToken} size="small" />}
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate text-sm font-medium"><bdi>{row.primary}</bdi></span>
          {!compact && row.badges.map((badge) => <Badge key={badge.text} tone={badge.tone} className="shrink-0">{badge.text}</Badge>)}
        </div>
        {!compact && <p className="truncate text-xs text-muted-foreground"><bdi>{row.secondary}</bdi></p>}
        {bar !== null && (
          <div className="mt-1 h-1 rounded-full bg-muted">
            <div className="h-full rounded-full bg-primary-solid" style={{ width: `${bar}%` }} data-testid="overview-bar" />
          </div>
        )}
        {ago && (
          <div className="flex items-center gap-1 text-xs text-muted-foreground">
            <span>{ago}</span>
            <AppDetailsCard app={row.app!} name={row.primary} locale={locale} />
          </div>
        )}
      </div>
      <div className="shrink-0 text-end">
        <div className="text-sm font-semibold tabular-nums">{formatCount(row.packets, locale)}</div>
        {!compact && <div className="text-xs text-muted-foreground">{t("discards.overview.packets", { defaultValue: "packets" })}</div>}
      </div>
    </div>
  );
});
