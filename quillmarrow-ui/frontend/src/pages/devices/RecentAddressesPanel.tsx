import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDownLeft, ArrowLeftRight, ArrowUpRight, Loader2, Radar, Activity, type LucideIcon } from "lucide-react";
import { useRef } from "react";
import { useT, type Translate } from "../../i18n";
import type { RecentEndpoint } from "../../devices/device-records";
import { dateTimeFormat } from "../../lib/date-format";
import { formatCount } from "../../lib/traffic-formatters";
import { Tip } from "../../ui/overlays";
import { Badge, Button, Skeleton } from "../../ui/primitives";
import { Mono } from "../security/event-visuals";
import { relativeTimeText } from "../security/security-page-model";
import { recentMinutes } from "./devices-page-model";
import { useRecentEndpoints } from "./use-recent-endpoints";

const ROW_PX = 55;
const EXTRA_ROWS = 6;
const MAX_LIST_PX = 220;

function howSeen(endpoint: RecentEndpoint): [string, LucideIcon] {
  if (endpoint.sawInbound && endpoint.sawOutbound) return ["devices.recent.bothDirections", ArrowLeftRight];
  if (endpoint.sawInbound) return ["devices.recent.inbound", ArrowDownLeft];
  if (endpoint.sawOutbound) return ["devices.recent.outbound", ArrowUpRight];
  if (endpoint.observedFromTraffic) return endpoint.direction === 0 ? ["devices.recent.inbound", ArrowDownLeft] : ["devices.recent.outbound", ArrowUpRight];
  if (endpoint.discoveredByProbe) return ["devices.recent.discovery", Radar];
  return ["devices.recent.observed", Activity];
}

function interfaceLabel(t: Translate, endpoint: RecentEndpoint): string {
  if (endpoint.interfaceName) return endpoint.interfaceName;
  return endpoint.interfaceIndex > 0 ? t("devices.recent.interface", { index: endpoint.interfaceIndex }) : t("devices.recent.unknownInterface");
}

function EndpointRow({ endpoint, locale, relativeTimeLocale, now }: { endpoint: RecentEndpoint; locale: string; relativeTimeLocale: string; now: number }) {
  const t = useT();
  const [key, Icon] = howSeen(endpoint);
  const time = (value: number) => (value > 0 ? dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(value) : "—");
  return (
    <div className="flex items-center gap-3 border-b border-border px-3 py-2 text-sm" data-testid="recent-endpoint">
      <Icon className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden />
      <div className="flex min-w-0 flex-1 flex-col">
        <Mono className="truncate">{endpoint.ip}</Mono>
        <span className="truncate text-xs text-muted-foreground">{`${t(key)} · ${interfaceLabel(t, endpoint)}`}</span>
      </div>
      <div className="flex shrink-0 flex-col items-end text-xs text-muted-foreground">
        <span>{t("devices.recent.observations", { count: endpoint.observationCount, formattedCount: formatCount(endpoint.observationCount, locale) })}</span>
        <Tip label={t("devices.recent.seenTimes", { firstSeen: time(endpoint.firstSeen), lastSeen: time(endpoint.lastSeen) })}>
          <span>{endpoint.lastSeen > 0 ? relativeTimeText(relativeTimeLocale, endpoint.lastSeen, now) : "—"}</span>
        </Tip>
      </div>
    </div>
  );
}

function EndpointList({ endpoints, locale, relativeTimeLocale, now }: { endpoints: RecentEndpoint[]; locale: string; relativeTimeLocale: string; now: number }) {
  const t = useT();
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: endpoints.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_PX,
    overscan: EXTRA_ROWS,
    getItemKey: (index) => `${endpoints[index].interfaceIndex}|${endpoints[index].addressFamily}|${endpoints[index].ip}`,
    useFlushSync: false,
  });
  return (
    <div ref={scroller} role="list" aria-label={t("devices.recent.listLabel")} className="overflow-y-auto" style={{ maxHeight: MAX_LIST_PX, height: Math.min(MAX_LIST_PX, virtualizer.getTotalSize()) }}>
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            role="listitem"
            ref={virtualizer.measureElement}
            data-index={item.index}
            style={{ position: "absolute", top: 0, insetInlineStart: 0, width: "100%", transform: `translateY(${item.start}px)` }}
          >
            <EndpointRow endpoint={endpoints[item.index]} locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} />
          </div>
        ))}
      </div>
    </div>
  );
}

function ErrorAlert({ error }: { error: string }) {
  const t = useT();
  return (
    <div role="alert" className="rounded-md border border-destructive p-2 text-sm" data-testid="recent-error">
      <p className="font-medium text-destructive">{t("devices.recent.errorTitle")}</p>
      <p>{error}</p>
      <p className="text-muted-foreground">{t("devices.recent.errorDescription")}</p>
    </div>
  );
}

interface PanelProps {
  connected: boolean;
  composePending: boolean;
  onCompose: () => void;
  locale: string;
  relativeTimeLocale: string;
  now: number;
}

/** Addresses the service saw but cannot link to a device yet. */
export function RecentAddressesPanel({ connected, composePending, onCompose, locale, relativeTimeLocale, now }: PanelProps) {
  const t = useT();
  const { result, error, loading } = useRecentEndpoints(connected);
  const endpoints = result?.endpoints ?? [];
  let body;
  if (!connected) {
    body = (
      <div className="text-sm">
        <p className="font-medium">{t("devices.recent.disconnectedTitle")}</p>
        <p className="text-muted-foreground">{t("devices.recent.disconnectedDescription")}</p>
      </div>
    );
  } else if (!result && (loading || !error)) {
    body = (
      <div className="flex flex-col gap-2">
        <span className="sr-only" role="status">{t("devices.recent.loading")}</span>
        {[0, 1, 2].map((i) => <Skeleton key={i} className="h-10 w-full" />)}
      </div>
    );
  } else if (!result) {
    body = <ErrorAlert error={error} />;
  } else if (endpoints.length === 0) {
    body = (
      <div className="text-sm">
        <p className="font-medium">{t("devices.recent.emptyTitle")}</p>
        <p className="text-muted-foreground">{t("devices.recent.emptyDescription")}</p>
      </div>
    );
  } else {
    body = (
      <>
        {error && <ErrorAlert error={error} />}
        <EndpointList endpoints={endpoints} locale={locale} relativeTimeLocale={relativeTimeLocale} now={now} />
      </>
    );
  }
  return (
    <section className="flex flex-col gap-2 rounded-lg border border-border bg-card p-3" data-testid="devices-recent-endpoints">
      <div className="flex items-start gap-2">
        <div className="flex min-w-0 flex-1 flex-col">
          <h2 className="flex items-center gap-2 text-sm font-semibold">
            {t("devices.recent.title")}
            {result && (
              <Badge tone="secondary">{t("devices.recent.endpointCount", { count: result.totalCount, formattedCount: formatCount(result.totalCount, locale) })}</Badge>
            )}
          </h2>
          <p className="text-xs text-muted-foreground" data-testid="recent-description">{t("devices.recent.description", { minutes: recentMinutes(result?.retentionSeconds) })}</p>
        </div>
        {connected && endpoints.length > 0 && (
          <Button size="sm" variant="outline" disabled={composePending} onClick={onCompose}>
            {composePending && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}
            {composePending ? t("devices.compose.running") : t("devices.compose.start")}
          </Button>
        )}
      </div>
      {body}
      {connected && result && (
        <div className="flex flex-col text-xs text-muted-foreground" data-testid="recent-footer">
          {result.totalCount > endpoints.length && <span>{t("devices.recent.truncated", { shown: endpoints.length, total: result.totalCount })}</span>}
          {result.evictedCount > 0 && (
            <span>{t("devices.recent.evicted", { count: result.evictedCount, formattedCount: formatCount(result.evictedCount, locale) })}</span>
          )}
        </div>
      )}
    </section>
  );
}
