import * as Menu from "@radix-ui/react-dropdown-menu";
import { ArrowDownLeft, BellOff, EllipsisVertical } from "lucide-react";
import { memo, type KeyboardEvent, type ReactNode } from "react";
import { useT, type Translate } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { isBlockedAttemptCategory } from "../../security/security-detail-model";
import { securityEventSummary, securityEventTitle, severityBand } from "../../security/security-event-presentation";
import type { SecurityEvent } from "../../security/security-event-records";
import { watchedServiceIdentity, watchedServiceSubject, type WatchedServicePolicy } from "../../security/watched-services";
import { needsReview, securityEventsStore } from "../../stores/security-events-store";
import { InfoHoverCard, Tip } from "../../ui/overlays";
import { Badge, Button, cx } from "../../ui/primitives";
import { BandBadge, EventIcon, Mono } from "./event-visuals";
import { relativeTimeText } from "./security-page-model";

// the muted card stays a moment after the pointer leaves, so its Unmute can be reached
const MUTED_CARD_CLOSE_MS = 200;
const ITEM = "cursor-default rounded px-2 py-1.5 outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent";

const Dot = () => <span aria-hidden className="text-muted-foreground">·</span>;

function SourceLine({ t, event }: { t: Translate; event: SecurityEvent }) {
  const portEvent = isBlockedAttemptCategory(event.category);
  const rawName = portEvent ? event.sourceName : event.deviceName;
  const mac = portEvent ? event.sourceMac : event.mac;
  const sameAs = (other: string) => other !== "" && rawName.toLowerCase() === other.toLowerCase();
  const name = sameAs(event.ip) || sameAs(mac) ? "" : rawName;
  if (!name && !event.ip && !mac && !event.priorMac) return null;
  const parts: ReactNode[] = [];
  if (name) {
    parts.push(
      <span key="name" className="truncate">
        {name}
        {portEvent && event.sourceNameAssociation === "inventoryAddress" && (
          <Tip label={t("security.list.remote.inventoryMatchDescription")}>
            <span className="ms-1 text-muted-foreground">({t("security.list.remote.inventoryMatch")})</span>
          </Tip>
        )}
      </span>,
    );
  }
  if (event.ip) parts.push(<Mono key="ip">{event.ip}</Mono>);
  if (mac) {
    const shown = <Mono key="mac">{mac}</Mono>;
    parts.push(
      event.sourceMacAssociation === "stableBinding" && portEvent ? (
        <Tip key="mac" label={t("security.list.remote.stableBindingDescription")}>
          {shown}
        </Tip>
      ) : (
        shown
      ),
    );
  }
  if (event.priorMac) parts.push(<span key="prior">{t("security.list.priorMac", { mac: event.priorMac })}</span>);
  const high = severityBand(event.severity) === "high";
  return (
    <div className="flex min-w-0 items-center gap-1.5 text-xs text-muted-foreground" data-testid="event-source">
      <Tip label={portEvent ? t("security.list.remote.incomingConnection") : t("security.list.remote.device")}>
        <ArrowDownLeft className={cx("h-3.5 w-3.5 shrink-0", high && "text-destructive")} aria-hidden />
      </Tip>
      {parts.flatMap((part, i) => (i === 0 ? [part] : [<Dot key={`dot-${i}`} />, part]))}
    </div>
  );
}

interface RowProps {
  event: SecurityEvent;
  policies: readonly WatchedServicePolicy[];
  locale: string;
  relativeTimeLocale: string;
  now: number;
  connected: boolean;
  busy: boolean;
  onOpen: (event: SecurityEvent) => void;
}

const stop = (event: { stopPropagation: () => void }) => event.stopPropagation();

function SecurityEventRowView({ event, policies, locale, relativeTimeLocale, now, connected, busy, onOpen }: RowProps) {
  const t = useT();
  const band = severityBand(event.severity);
  const subject = watchedServiceSubject(event);
  const summary = securityEventSummary(t, event);
  const open = needsReview(event);
  const disabled = !connected || busy;
  const format = dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" });
  const onKeyDown = (key: KeyboardEvent<HTMLDivElement>) => {
    if (key.target !== key.currentTarget || (key.key !== "Enter" && key.key !== " ")) return;
    key.preventDefault();
    onOpen(event);
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={t("security.detail.open")}
      data-testid="security-event-row"
      data-event-id={event.id}
      onClick={() => onOpen(event)}
      onKeyDown={onKeyDown}
      className={cx("flex cursor-pointer items-center gap-3 border-b border-border px-3 py-2 outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring", event.muted && "opacity-60")}
    >
      <EventIcon t={t} event={event} />
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 flex-wrap items-center gap-1.5">
          <span className="truncate text-sm font-medium">{securityEventTitle(t, event, policies)}</span>
          <BandBadge t={t} severity={event.severity} />
          {event.occurrences > 1 && <Badge tone="outline">{t("security.list.occurrences", { count: event.occurrences })}</Badge>}
          {subject && <Badge tone="outline">{watchedServiceIdentity(t, subject)}</Badge>}
          {open && <Badge tone={band === "high" ? "destructive" : "default"}>{t("security.list.new")}</Badge>}
        </div>
        {summary && (
          <Tip label={event.detail}>
            <p className="truncate text-xs text-muted-foreground">{summary}</p>
          </Tip>
        )}
        <SourceLine t={t} event={event} />
      </div>
      <div className="flex shrink-0 items-center gap-1" onClick={stop} onKeyDown={stop}>
        {event.muted && (
          <InfoHoverCard
            closeDelay={MUTED_CARD_CLOSE_MS}
            trigger={
              <button type="button" aria-label={t("security.list.muted")} className="rounded p-1 text-muted-foreground hover:text-foreground">
                <BellOff className="h-4 w-4" aria-hidden />
              </button>
            }
          >
            <p className="font-medium">{t("security.list.muted")}</p>
            <p className="mt-1 text-muted-foreground">{t("security.list.mutedDescription")}</p>
            <Button className="mt-2" size="xs" variant="outline" disabled={disabled} onClick={() => void securityEventsStore.mute([event.id], false)}>
              {t("security.list.unmute")}
            </Button>
          </InfoHoverCard>
        )}
        <Tip
          label={
            <span className="block">
              <span className="block">{`${t("security.list.lastSeen")}: ${format.format(event.lastSeen)}`}</span>
              <span className="block">{`${t("security.list.firstSeen")}: ${format.format(event.firstSeen)}`}</span>
            </span>
          }
        >
          <span className="whitespace-nowrap text-xs text-muted-foreground" data-testid="event-time">
            {relativeTimeText(relativeTimeLocale, event.lastSeen, now)}
          </span>
        </Tip>
        <Menu.Root>
          <Menu.Trigger asChild>
            <Button variant="ghost" size="icon" aria-label={t("security.list.actions")} title={t("security.list.actions")} disabled={disabled}>
              <EllipsisVertical className="h-4 w-4" aria-hidden />
            </Button>
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content align="end" onClick={stop} className="z-50 min-w-[10rem] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
              {open && (
                <Menu.Item className={ITEM} disabled={disabled} onSelect={() => void securityEventsStore.acknowledge([event.id])}>
                  {t("security.list.acknowledge")}
                </Menu.Item>
              )}
              <Menu.Item className={ITEM} disabled={disabled} onSelect={() => void securityEventsStore.mute([event.id], !event.muted)}>
                {event.muted ? t("security.list.unmute") : t("security.list.mute")}
              </Menu.Item>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
    </div>
  );
}

export const SecurityEventRow = memo(SecurityEventRowView);
