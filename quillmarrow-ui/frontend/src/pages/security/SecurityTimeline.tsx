import { ChevronsDownUp, ChevronsUpDown } from "lucide-react";
import { memo, useMemo } from "react";
import { useT, type Translate } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { BAND_SOLID, bandTone, categoryTitle, securityEventTitle, severityBand } from "../../security/security-event-presentation";
import type { WatchedServicePolicy } from "../../security/watched-services";
import { useStoredFlag } from "../../shell/persisted-flag";
import { Tip } from "../../ui/overlays";
import { Button, Card, cx } from "../../ui/primitives";
import { RANGE_MS, timelineRows, type TimelineBar, type TimelineRange, type TimelineRow } from "./security-page-model";
import type { SecurityEvent } from "../../security/security-event-records";

export const TIMELINE_COLLAPSED_KEY = "quillmarrow-security-timeline-collapsed";
const RANGES: TimelineRange[] = ["24h", "7d"];
const pointTime = (locale: string) => dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" });

function barTip(t: Translate, locale: string, row: TimelineRow, { event }: TimelineBar, policies: readonly WatchedServicePolicy[]) {
  const format = pointTime(locale);
  if (row.group) {
    const name = event.deviceName || event.ip || event.mac || categoryTitle(t, "newDevice");
    return (
      <span className="block">
        <span className="block font-medium">{name}</span>
        <span className="block">{format.format(event.firstSeen)}</span>
      </span>
    );
  }
  const span = event.firstSeen === event.lastSeen ? format.format(event.firstSeen) : `${format.format(event.firstSeen)} – ${format.format(event.lastSeen)}`;
  return (
    <span className="block">
      <span className="block font-medium">{securityEventTitle(t, event, policies)}</span>
      <span className="block">{t("security.timeline.occurrences", { count: event.occurrences })}</span>
      <span className="block">{span}</span>
    </span>
  );
}

function rowLabel(t: Translate, row: TimelineRow, policies: readonly WatchedServicePolicy[]) {
  if (!row.group) return securityEventTitle(t, row.events[0], policies);
  return t("security.timeline.groupLabel", { title: categoryTitle(t, "newDevice"), count: row.events.length });
}

function axisLabels(locale: string, range: TimelineRange, now: number): string[] {
  const format = range === "24h" ? dateTimeFormat(locale, { timeStyle: "short" }) : dateTimeFormat(locale, { month: "short", day: "numeric" });
  const start = now - RANGE_MS[range];
  return [format.format(start), format.format(start + RANGE_MS[range] / 2)];
}

function SecurityTimelineView({
  events,
  locale,
  now,
  range,
  onRangeChange,
  policies,
}: {
  events: SecurityEvent[];
  locale: string;
  now: number;
  range: TimelineRange;
  onRangeChange: (range: TimelineRange) => void;
  policies: readonly WatchedServicePolicy[];
}) {
  const t = useT();
  const [collapsed, setCollapsed] = useStoredFlag(TIMELINE_COLLAPSED_KEY);
  const rows = useMemo(() => timelineRows(events, range, now), [events, range, now]);
  if (rows.length === 0) return null;
  const collapseLabel = collapsed ? t("security.timeline.expand") : t("security.timeline.collapse");
  const [start, middle] = axisLabels(locale, range, now);
  return (
    <Card className="p-3" data-testid="security-timeline">
      <div className="flex items-center gap-2">
        <h3 className="flex-1 text-sm font-medium">{t("security.timeline.title")}</h3>
        <div role="group" aria-label={t("security.timeline.rangeLabel")} className="flex rounded-md border border-border">
          {RANGES.map((choice) => (
            <button
              key={choice}
              type="button"
              aria-pressed={range === choice}
              onClick={() => onRangeChange(choice)}
              className={cx("px-2 py-0.5 text-xs", range === choice ? "bg-accent font-medium" : "text-muted-foreground hover:bg-accent")}
            >
              {t(choice === "24h" ? "security.timeline.range24h" : "security.timeline.range7d")}
            </button>
          ))}
        </div>
        <Button variant="ghost" size="icon" aria-label={collapseLabel} title={collapseLabel} onClick={() => setCollapsed(!collapsed)}>
          {collapsed ? <ChevronsUpDown className="h-4 w-4" aria-hidden /> : <ChevronsDownUp className="h-4 w-4" aria-hidden />}
        </Button>
      </div>
      {!collapsed && (
        <div className="mt-2 flex flex-col gap-1">
          {rows.map((row) => (
            <div key={row.key} className="flex items-center gap-2" data-testid="timeline-row">
              <span className="w-40 shrink-0 truncate text-xs text-muted-foreground">{rowLabel(t, row, policies)}</span>
              {/* time runs left to right in every language */}
              <div dir="ltr" className="relative h-3 flex-1 rounded bg-muted">
                {row.bars.map((item) => (
                  <Tip key={item.event.id} label={barTip(t, locale, row, item, policies)}>
                    <span
                      data-testid="timeline-bar"
                      className={cx("absolute top-0 h-3 rounded-sm", BAND_SOLID[bandTone(severityBand(item.event.severity))], item.event.acknowledged && "opacity-40")}
                      style={{ left: `${item.start}%`, width: `${item.width}%`, minWidth: 6 }}
                    />
                  </Tip>
                ))}
              </div>
            </div>
          ))}
          <div className="flex items-center gap-2 text-[11px] text-muted-foreground">
            <span className="w-40 shrink-0" />
            <div dir="ltr" className="flex flex-1 justify-between" data-testid="timeline-axis">
              <span>{start}</span>
              <span>{middle}</span>
              <span>{t("security.timeline.now")}</span>
            </div>
          </div>
        </div>
      )}
    </Card>
  );
}

export const SecurityTimeline = memo(SecurityTimelineView);
