import { useCallback, useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { languageDirection } from "../../languages";
import type { UnitsSystem } from "../../lib/traffic-formatters";
import { useAppShell } from "../../shell/shell-context";
import { useStore } from "../../stores/store";
import { liveTrafficStore } from "./live-traffic-store";
import { LiveAppsSheet } from "./LiveAppsSheet";
import { OverviewStatusHero } from "./OverviewStatusHero";
import { overviewTrafficStore } from "./overview-traffic-store";
import { OverviewSecurityPanels } from "./security/OverviewSecurityPanels";
import { windowActivityGate } from "./window-activity-gate";
import { ZoneTrafficCard, type Zone } from "./ZoneTrafficCard";

interface OverviewPageProps {
  connected: boolean;
  locale: string;
  relativeTimeLocale: string;
  unitsSystem: UnitsSystem;
  onOpenSettings: (category: string) => void;
}

export default function OverviewPage({ connected, locale, relativeTimeLocale, unitsSystem, onOpenSettings }: OverviewPageProps) {
  useEffect(() => windowActivityGate.mount(), []);
  useEffect(() => windowActivityGate.setServiceConnected(connected), [connected]);
  const live = useStore(liveTrafficStore);
  const daily = useStore(overviewTrafficStore);
  const navigate = useNavigate();
  const onNavigate = useCallback((route: string) => navigate(route), [navigate]);
  const { openRealtimeConnections } = useAppShell();
  const [sheet, setSheet] = useState<{ zone: Zone; bucketStart: number } | null>(null);
  const closeSheet = useCallback(() => setSheet(null), []);
  const openWindow = useCallback((zone: Zone, bucketStart: number) => setSheet({ zone, bucketStart }), []);
  const card = (zone: Zone) => (
    <ZoneTrafficCard
      zone={zone}
      rates={live.current?.zones[zone] ?? null}
      totals={daily.traffic24h[zone]}
      samples={live.samples[zone]}
      chartUnavailable={live.status === "ready" && !live.chartAvailable}
      busy={connected && live.status === "loading"}
      locale={locale}
      unitsSystem={unitsSystem}
      onOpenWindow={openWindow}
    />
  );
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-hidden" data-testid="overview-page">
      <OverviewStatusHero connected={connected} />
      <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
        {card("internet")}
        {card("localNetwork")}
      </div>
      {live.error && <p className="text-sm text-destructive" data-testid="live-error">{live.error}</p>}
      <OverviewSecurityPanels
        connected={connected}
        locale={locale}
        relativeTimeLocale={relativeTimeLocale}
        onNavigate={onNavigate}
        onOpenRealtimeConnections={openRealtimeConnections}
        onOpenSettings={onOpenSettings}
      />
      {sheet && (
        <LiveAppsSheet
          zone={sheet.zone}
          bucketStart={sheet.bucketStart}
          locale={locale}
          unitsSystem={unitsSystem}
          rtl={languageDirection(relativeTimeLocale) === "rtl"}
          onClose={closeSheet}
        />
      )}
    </div>
  );
}
