// The page header of the Statistics and Traffic details pages: breadcrumb, reload and
// zone control, Back through drill-downs, and the App info button of an app's details.
import { Globe, Info, Layers, Network } from "lucide-react";
import { lazy, Suspense, useState, type ReactNode } from "react";
import type { Translate } from "../i18n";
import { CnnIdentityHeaderIcon } from "../pages/stats/CnnIdentityHeaderIcon";
import { StatsBreadcrumb } from "../pages/stats/StatsBreadcrumb";
import { StatsHeaderActions } from "../pages/stats/StatsHeaderActions";
import { asRecord } from "../lib/normalise";
import { findStatsApp, isValidIdentityReportState, type StatsAppRow } from "../stats/statsModel";
import { Button } from "../ui/primitives";
import { BackButton } from "./header-actions";
import type { StatsState } from "./use-stats-state";

const AppInfoDialog = lazy(() => import("../pages/stats/AppInfoDialog"));

const ZONE_ICONS = { internet: Globe, localNetwork: Network, all: Layers } as const;

function AppInfoHeaderButton({ app, locale, connected, t }: { app: StatsAppRow; locale: string; connected: boolean; t: Translate }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button variant="outline" size="sm" onClick={() => setOpen(true)}>
        <Info className="h-4 w-4" aria-hidden />
        {t("appInfo.actions.info", { defaultValue: "App info" })}
      </Button>
      {open && (
        <Suspense fallback={null}>
          <AppInfoDialog app={app} locale={locale} open connected={connected} onOpenChange={setOpen} />
        </Suspense>
      )}
    </>
  );
}

export interface StatsHeader {
  title: string;
  titleIcon?: ReactNode;
  subtitle?: ReactNode;
  leading?: ReactNode;
  actions?: ReactNode;
}

export function statsHeader(
  path: string,
  historyState: unknown,
  stats: StatsState,
  { t, locale, connected, goBack }: { t: Translate; locale: string; connected: boolean; goBack: () => void },
): StatsHeader {
  if (path === "/cnn-identity") {
    const report = asRecord(historyState).cnnIdentity;
    const filter = isValidIdentityReportState(report) ? report.filter : null;
    return {
      title: t("stats.identity.title", { defaultValue: "Traffic details" }),
      titleIcon: filter ? <CnnIdentityHeaderIcon filter={filter} stats={stats.stats} /> : undefined,
      subtitle: filter ? <span className="truncate text-sm text-muted-foreground" data-testid="identity-filter-label">{filter.label}</span> : undefined,
      leading: <BackButton onBack={goBack} />,
      actions:
        filter?.kind === "app" ? (
          <AppInfoHeaderButton key={filter.appId} app={findStatsApp(filter, stats.stats)} locale={locale} connected={connected} t={t} />
        ) : undefined,
    };
  }
  const ZoneIcon = ZONE_ICONS[stats.zoneFilter];
  return {
    title: t("pages.stats.title", { defaultValue: "Traffic statistics" }),
    titleIcon: <ZoneIcon className="h-5 w-5 text-primary" aria-hidden />,
    subtitle: <StatsBreadcrumb locale={locale} selection={stats.statsSelection} onNavigate={stats.onBreadcrumbNavigate} />,
    leading: stats.statsBackOffered ? <BackButton onBack={stats.statsBack} /> : undefined,
    actions: (
      <StatsHeaderActions
        connected={connected}
        pending={stats.statsPending}
        zone={stats.zoneFilter}
        onReload={() => void stats.loadTrafficStats()}
        onZoneChange={stats.onZoneChange}
      />
    ),
  };
}
