import { ArrowDownLeft, ArrowLeft, ArrowRight, ArrowUpRight, Info } from "lucide-react";
import { memo } from "react";
import { useT } from "../../i18n";
import { LAYER_KIND_ACCENT, LAYER_KIND_TITLES, RECORDING_MODE_LABELS, type DiscardEvent, type DiscardGroup } from "../../discards/discard-records";
import { noisePatternLabel } from "../../discards/noise-patterns";
import { dateTimeFormat } from "../../lib/date-format";
import { relativeTimeText } from "../../lib/relative-time";
import { formatCount } from "../../lib/traffic-formatters";
import { isIcmpProtocol, portSuffix, protocolName } from "../../traffic/ip-protocols";
import { Tip } from "../../ui/overlays";
import { Badge, cx } from "../../ui/primitives";
import { rowHeadline } from "./discard-row-model";

export const ROW_HEIGHT = 59;

interface RowProps {
  event: DiscardEvent;
  group: DiscardGroup | null;
  locale: string;
  relativeTimeLocale: string;
  now: number;
  onOpen: (id: number) => void;
}

function SecondLine({ event, group, relativeTimeLocale, now }: Omit<RowProps, "onOpen" | "locale">) {
  const t = useT();
  const inbound = event.direction === "inbound";
  const parts: string[] = [];
  if (isIcmpProtocol(event.protocol)) parts.push(t("discards.list.icmpTypeCode", { type: event.localPort, code: event.remotePort }));
  if (event.processId > 0) parts.push(t("discards.list.pid", { pid: event.processId }));
  if (event.filterId > 0) parts.push(t("discards.list.filterId", { id: event.filterId }));
  if (group && group.eventCount > 1) parts.push(t("discards.list.groupFirstSeen", { time: relativeTimeText(group.firstSeen, now, relativeTimeLocale) }));
  return (
    <div className="flex min-w-0 items-center gap-1 truncate text-xs text-muted-foreground">
      <bdi className="truncate font-mono" dir="ltr">{`${event.localAddr}${portSuffix(event.protocol, event.localPort)}`}</bdi>
      {event.remoteAddr !== "" && (
        <>
          {inbound ? <ArrowLeft className="h-3 w-3 shrink-0 text-success rtl:-scale-x-100" aria-hidden /> : <ArrowRight className="h-3 w-3 shrink-0 text-destructive rtl:-scale-x-100" aria-hidden />}
          <bdi className="truncate font-mono" dir="ltr">{event.remoteAddr}</bdi>
        </>
      )}
      {parts.map((part) => (
        <span key={part} className="shrink-0">· {part}</span>
      ))}
    </div>
  );
}

/** One event or group of the log: a focusable row that opens the detail dialog. */
export const DiscardRow = memo(function DiscardRow({ event, group, locale, relativeTimeLocale, now, onOpen }: RowProps) {
  const t = useT();
  const [titleKey, titleText] = LAYER_KIND_TITLES[event.layerKind];
  const kindTitle = t(titleKey, { defaultValue: titleText });
  const open = () => onOpen(event.id);
  const time = event.time;
  const mode = RECORDING_MODE_LABELS[event.ingestMode];
  const timeTip = `${dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" }).format(time)}\n${t("discards.list.capture", { mode, weight: event.sampleWeight })}`;
  const label = t("discards.detail.open");
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={label}
      data-testid="discard-row"
      data-event-id={event.id}
      onClick={open}
      onKeyDown={(key) => {
        if (key.key === "Enter" || key.key === " ") {
          key.preventDefault();
          open();
        }
      }}
      style={{ height: ROW_HEIGHT }}
      className="flex cursor-pointer items-center gap-3 border-b border-border px-3 hover:bg-accent focus-visible:bg-accent focus-visible:outline-none"
    >
      <Tip label={kindTitle}>
        <span className={cx("flex h-8 w-8 shrink-0 items-center justify-center rounded-full", LAYER_KIND_ACCENT[event.layerKind])}>
          {event.direction === "inbound" ? <ArrowDownLeft className="h-4 w-4" aria-hidden /> : <ArrowUpRight className="h-4 w-4" aria-hidden />}
        </span>
      </Tip>
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate text-sm font-medium">
            <bdi>{rowHeadline(t, event)}</bdi>
          </span>
          <Badge tone="outline">{protocolName(event.protocol)}</Badge>
          {group && group.packets > 1 && (
            <Tip label={t("discards.list.groupTooltip", { packets: formatCount(group.packets, locale), events: formatCount(group.eventCount, locale) })}>
              <Badge tone="secondary">{t("discards.list.groupCount", { formatted: formatCount(group.packets, locale) })}</Badge>
            </Tip>
          )}
          {!group && event.coalescedCount > 1 && <Badge tone="secondary">{t("discards.list.coalesced", { count: event.coalescedCount })}</Badge>}
          {event.zone === "localNetwork" && <Badge tone="info">{t("discards.list.lan")}</Badge>}
          {event.resolutionStatus === 1 && (
            <Tip label={t("discards.list.noiseTooltip")}>
              <Badge tone="success" className="max-w-[12rem] truncate">{noisePatternLabel(t, event.noiseKey, event.noiseLabel)}</Badge>
            </Tip>
          )}
          {event.resolutionStatus === 2 && <Badge tone="destructive">{t("discards.list.suspicious")}</Badge>}
        </div>
        <SecondLine event={event} group={group} relativeTimeLocale={relativeTimeLocale} now={now} />
      </div>
      <Tip label={<span className="whitespace-pre-line">{timeTip}</span>}>
        <span className="shrink-0 text-xs text-muted-foreground" data-testid="discard-row-time">{relativeTimeText(time, now, relativeTimeLocale)}</span>
      </Tip>
      <button
        type="button"
        aria-label={label}
        title={label}
        className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-muted-foreground hover:bg-background"
        onClick={(click) => {
          click.stopPropagation();
          open();
        }}
      >
        <Info className="h-4 w-4" aria-hidden />
      </button>
    </div>
  );
});
