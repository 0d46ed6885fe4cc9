import { Info, Monitor, Router, type LucideIcon } from "lucide-react";
import { lazy, memo, Suspense, useCallback, useRef, useState } from "react";
import { useT } from "../../../i18n";
import { languageDirection } from "../../../languages";
import { routerFailureText } from "../../../router/use-router-monitor";
import type { SecurityEvent } from "../../../security/security-event-records";
import { pendingApprovalsStore } from "../../../stores/pending-approvals-store";
import { securityEventsStore } from "../../../stores/security-events-store";
import { useStoreValue } from "../../../stores/store";
import { InfoHoverCard } from "../../../ui/overlays";
import { Button, Card, Skeleton } from "../../../ui/primitives";
import { DeviceDetailsDialogLoader } from "../../devices/DeviceDetailsLink";
import { DetailSheet, PANEL_TITLES, type SheetTarget } from "./DetailSheet";
import type { OpenRealtime } from "./ListenerRow";
import { buildOverviewSignals, keepUnchangedSignals, type OverviewSignal, type SignalPanel as PanelName } from "./overview-signals";
import { securityOverviewStore, useSecurityOverview } from "./security-overview-store";
import { SignalRow } from "./SignalRow";

const SecurityEventDetailDialog = lazy(() => import("../../security/SecurityEventDetailDialog"));

export interface OverviewSecurityPanelsProps {
  connected: boolean;
  locale: string;
  relativeTimeLocale: string;
  onNavigate: (route: string) => void;
  onOpenRealtimeConnections: OpenRealtime;
  onOpenSettings: (category: string) => void;
}

const SHOWN_FIRST = 6;
const ALWAYS_SHOWN = new Set(["success", "warning", "alert"]);

/** The panel's first six signals and every later one that reports a success, a warning or an alert. */
export const summarySignals = (signals: OverviewSignal[]) => signals.filter((s, i) => i < SHOWN_FIRST || ALWAYS_SHOWN.has(s.tone));

const PANEL_LOOK: Record<PanelName, { icon: LucideIcon; description: string }> = {
  network: { icon: Router, description: "overview.security.networkDescription" },
  computer: { icon: Monitor, description: "overview.security.computerDescription" },
};

interface PanelProps {
  panel: PanelName;
  signals: OverviewSignal[];
  loading: boolean;
  now: number;
  locale: string;
  relativeTimeLocale: string;
  onActivate: (signal: OverviewSignal) => void;
  onShowAll: (panel: PanelName) => void;
}

function SignalsCard({ panel, signals, loading, now, locale, relativeTimeLocale, onActivate, onShowAll }: PanelProps) {
  const t = useT();
  const look = PANEL_LOOK[panel];
  const Icon = look.icon;
  const description = t(look.description);
  return (
    <Card className="flex min-h-0 flex-col gap-2 p-4" data-testid={`security-panel-${panel}`}>
      <div className="flex items-center gap-2">
        <Icon className="h-4 w-4 text-muted-foreground" aria-hidden />
        <h2 className="font-semibold">{t(PANEL_TITLES[panel])}</h2>
        <InfoHoverCard trigger={<button type="button" aria-label={description} className="text-muted-foreground"><Info className="h-4 w-4" /></button>}>
          <p>{description}</p>
        </InfoHoverCard>
        {signals.length > 0 && (
          <Button variant="ghost" size="xs" className="ms-auto" onClick={() => onShowAll(panel)}>
            {t("overview.security.showAll", { count: signals.length })}
          </Button>
        )}
      </div>
      {loading ? (
        <div className="flex flex-col gap-2" data-testid="signals-loading">
          {[0, 1, 2].map((i) => <Skeleton key={i} className="h-7 w-full" />)}
        </div>
      ) : (
        <ul className="flex min-h-0 flex-col gap-0.5 overflow-y-auto" data-testid="panel-signals">
          {summarySignals(signals).map((signal) => (
            <SignalRow key={signal.id} signal={signal} withDescription={false} now={now} locale={locale} relativeTimeLocale={relativeTimeLocale} onActivate={onActivate} />
          ))}
        </ul>
      )}
    </Card>
  );
}

function useRouterAction(connected: boolean) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      if (!connected || running.current) return;
      running.current = true;
      setBusy(true);
      try {
        await action();
      } catch (failure) {
        setError(routerFailureText(failure));
      } finally {
        await Promise.allSettled([securityOverviewStore.refresh(), securityEventsStore.refresh()]);
        running.current = false;
        setBusy(false);
      }
    },
    [connected],
  );
  return { busy, error, setError, run };
}

function OverviewSecurityPanelsView({ connected, locale, relativeTimeLocale, onNavigate, onOpenRealtimeConnections, onOpenSettings }: OverviewSecurityPanelsProps) {
  const t = useT();
  const snapshot = useSecurityOverview();
  const threats = useStoreValue(securityEventsStore, (s) => s.threats);
  const pendingCount = useStoreValue(pendingApprovalsStore, (s) => s.requests.length);
  const [target, setTarget] = useState<SheetTarget | null>(null);
  const [event, setEvent] = useState<SecurityEvent | null>(null);
  const [device, setDevice] = useState<{ deviceId: number; mac: string } | null>(null);
  const router = useRouterAction(connected);
  const { setError } = router;
  const now = Date.now();
  const shown = useRef<OverviewSignal[]>([]);
  const signals = keepUnchangedSignals(shown.current, buildOverviewSignals({ snapshot, threats, pendingCount, connected, now, t }));
  shown.current = signals;
  const loading = snapshot.loading && !snapshot.computer && !snapshot.routers;

  const activate = useCallback(
    (signal: OverviewSignal) => {
      const action = signal.action;
      if (!action) return;
      if (action.kind === "event") {
        setEvent(securityEventsStore.getSnapshot().threats.find((e) => e.id === action.event.id) ?? action.event);
      } else if (action.kind === "settings") onOpenSettings(action.category);
      else if (action.kind === "navigate") onNavigate(action.to);
      else {
        setError("");
        setTarget(action);
      }
    },
    [onNavigate, onOpenSettings, setError],
  );
  const showAll = useCallback((panel: PanelName) => setTarget({ kind: "list", panel }), []);
  const closeSheet = useCallback(() => setTarget(null), []);

  const card = (panel: PanelName) => (
    <SignalsCard
      panel={panel}
      signals={signals.filter((s) => s.panel === panel)}
      loading={loading}
      now={now}
      locale={locale}
      relativeTimeLocale={relativeTimeLocale}
      onActivate={activate}
      onShowAll={showAll}
    />
  );
  return (
    <div className="grid min-h-0 flex-1 grid-cols-1 gap-4 lg:grid-cols-2" data-testid="security-panels">
      {card("network")}
      {card("computer")}
      {target && (
        <DetailSheet
          target={target}
          signals={signals}
          detail={{
            connected,
            computerFresh: snapshot.computerFresh,
            computer: snapshot.computer,
            policies: snapshot.detection?.servicePolicies ?? [],
            now,
            locale,
            relativeTimeLocale,
            onNavigate,
            onOpenRealtime: onOpenRealtimeConnections,
          }}
          routers={snapshot.routers}
          routersFresh={snapshot.routersFresh}
          rtl={languageDirection(relativeTimeLocale) === "rtl"}
          router={router}
          onTarget={setTarget}
          onActivate={activate}
          onOpenDevice={(deviceId, mac) => setDevice({ deviceId, mac })}
          onOpenSettings={onOpenSettings}
          onClose={closeSheet}
        />
      )}
      {device && <DeviceDetailsDialogLoader deviceId={device.deviceId} mac={device.mac} open onOpenChange={(open) => !open && setDevice(null)} />}
      {event && (
        <Suspense fallback={null}>
          <SecurityEventDetailDialog event={event} locale={locale} connected={connected} open onOpenChange={(open) => !open && setEvent(null)} />
        </Suspense>
      )}
    </div>
  );
}

// The page draws again on every live frame; the panels only with their own stores and properties.
export const OverviewSecurityPanels = memo(OverviewSecurityPanelsView);
