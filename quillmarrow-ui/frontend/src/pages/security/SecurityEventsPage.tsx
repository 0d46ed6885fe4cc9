import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import type { DiscardQuery } from "../../security/security-detail-model";
import type { SecurityEvent } from "../../security/security-event-records";
import type { WatchedServicePolicy } from "../../security/watched-services";
import { securityDetectionStore, useSecurityDetection } from "../../stores/security-detection-store";
import { securityEventsStore, totalTracked, trackedCounts, useSecurityEvents } from "../../stores/security-events-store";
import SecurityEventDetailDialog from "./SecurityEventDetailDialog";
import { SecurityEventList } from "./SecurityEventList";
import { SecurityFilterMenu } from "./SecurityFilterMenu";
import { SecurityStatusPanel } from "./SecurityStatusPanel";
import { SecurityTiles } from "./SecurityTiles";
import { SecurityTimeline } from "./SecurityTimeline";
import { baseEvents, filterEvents, forcesFullList, infoTruncation, type SecurityFilter, type TimelineRange } from "./security-page-model";

export interface SecurityEventsPageProps {
  locale: string;
  relativeTimeLocale: string;
  connected: boolean;
  notificationEventId: number | null;
  onNotificationDetailOpened: () => void;
  onOpenApp: (appId: number) => void;
  onOpenDiscards: (query: DiscardQuery) => void;
}

const NO_POLICIES: readonly WatchedServicePolicy[] = [];
// relative times and the timeline's window move on at this pace
const NOW_TICK_MS = 30_000;

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), NOW_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export default function SecurityEventsPage({
  locale,
  relativeTimeLocale,
  connected,
  notificationEventId,
  onNotificationDetailOpened,
  onOpenApp,
  onOpenDiscards,
}: SecurityEventsPageProps) {
  const t = useT();
  const snapshot = useSecurityEvents();
  const detection = useSecurityDetection();
  const policies = detection.settings?.servicePolicies ?? NO_POLICIES;
  const [filter, setFilter] = useState<SecurityFilter | null>(null);
  const [range, setRange] = useState<TimelineRange>("24h");
  const [detailId, setDetailId] = useState<number | null>(null);
  const lastShown = useRef<SecurityEvent | null>(null);
  const now = useNow();
  const forced = forcesFullList(filter);

  useEffect(() => {
    if (!connected) return;
    void securityEventsStore.refresh();
    // the watched services' own names and the dialog's switch come from the detection settings
    if (securityDetectionStore.getSnapshot().settings === null) void securityDetectionStore.refresh();
  }, [connected]);

  const { threats, info, showInfo } = snapshot;
  // depends only on what the base list reads, so a change in flight alone recomputes nothing
  const base = useMemo(() => baseEvents({ ...snapshot, threats, info, showInfo }, filter), [threats, info, showInfo, forced]);
  const shown = useMemo(() => filterEvents(base, filter), [base, filter]);
  const counts = useMemo(() => {
    const tracked = trackedCounts(snapshot);
    return { high: tracked.high, warning: tracked.warning, info: tracked.info, total: totalTracked(snapshot) };
  }, [threats, snapshot.infoTotal]);
  const truncation = infoTruncation(snapshot, filter);

  const findEvent = useCallback((id: number) => threats.find((e) => e.id === id) ?? info.find((e) => e.id === id) ?? null, [threats, info]);

  useEffect(() => {
    if (notificationEventId === null || !(notificationEventId > 0)) return;
    const found = findEvent(notificationEventId);
    if (found) {
      setDetailId(found.id);
      onNotificationDetailOpened();
    } else if (snapshot.status !== "loading" && snapshot.status !== "idle") {
      onNotificationDetailOpened();
    }
  }, [notificationEventId, findEvent, snapshot.status, onNotificationDetailOpened]);

  if (detailId !== null) lastShown.current = findEvent(detailId) ?? lastShown.current;
  const dialogEvent = detailId !== null ? lastShown.current : null;
  const onOpen = useCallback((event: SecurityEvent) => {
    lastShown.current = event;
    setDetailId(event.id);
  }, []);

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto" data-testid="security-page">
      {snapshot.error && (
        <p role="alert" className="text-sm text-destructive" data-testid="security-error">
          {snapshot.error}
        </p>
      )}
      <SecurityStatusPanel snapshot={snapshot} connected={connected} />
      <SecurityTiles counts={counts} locale={locale} filter={filter} onFilterChange={setFilter} />
      <SecurityTimeline events={base} locale={locale} now={now} range={range} onRangeChange={setRange} policies={policies} />
      <SecurityFilterMenu filter={filter} onFilterChange={setFilter} />
      {truncation && (
        <p className="text-xs text-muted-foreground" data-testid="security-info-truncated">
          {t("security.filters.infoTruncated", { shown: formatCount(truncation.shown, locale), total: formatCount(truncation.total, locale) })}
        </p>
      )}
      {snapshot.status === "loading" && base.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("security.loading")}</p>
      ) : (
        <SecurityEventList
          events={shown}
          filtered={filter !== null}
          policies={policies}
          locale={locale}
          relativeTimeLocale={relativeTimeLocale}
          now={now}
          connected={connected}
          acking={snapshot.acking}
          muting={snapshot.muting}
          onOpen={onOpen}
        />
      )}
      <SecurityEventDetailDialog
        event={dialogEvent}
        locale={locale}
        connected={connected}
        open={detailId !== null}
        onOpenChange={(open) => !open && setDetailId(null)}
        onOpenApp={onOpenApp}
        onOpenDiscards={onOpenDiscards}
      />
    </div>
  );
}
