import { DirectionProvider } from "@radix-ui/react-direction";
import { House, RefreshCw, Shield, ShieldAlert, ShieldCheck, type LucideIcon } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { HashRouter, useLocation, useNavigate } from "react-router";
import { Toaster } from "sonner";
import { getUserFormatLocale } from "../bridge/shell-commands";
import { applyDocumentLanguage, ensureLanguageLoaded, i18n, useT } from "../i18n";
import { LANGUAGE_STORAGE_KEY, languageDirection, readLanguagePreference, resolveActiveLanguage } from "../languages";
import { resolveDisplayLocale } from "../lib/display-locale";
import { readUnitsSystem, writeUnitsSystem, type UnitsSystem } from "../lib/traffic-formatters";
import { heroState, securityEventsStore } from "../stores/security-events-store";
import { useStoreValue } from "../stores/store";
import { TooltipProvider } from "../ui/overlays";
import { launchProblemReporter } from "../AppErrorBoundary";
import { BlockingStatusDialog } from "./BlockingStatusDialog";
import { PageHeader } from "./PageHeader";
import { usePersistedFlag } from "./persisted-flag";
import { keptHistoryState, pageKeyForPath, securityNotificationEventId, type PageKey } from "./routes";
import type { DiscardQuery } from "../security/security-detail-model";
import { AppShellContext, type AppShellContextValue, type Theme } from "./shell-context";
import { Sidebar } from "./Sidebar";
import { useTrayFeed } from "./TrayFeed";
import { useServiceConnection } from "./use-connection";
import { usePendingNotifications } from "./pending-notifications";
import { ShellDialogs, type ShellDialog } from "./ShellDialogs";
import { startSecurityNotifications } from "./security-notifications";
import { startUpdateNotifier } from "./update-notifier";
import { statsHeader } from "./stats-header";
import { useStatsState } from "./use-stats-state";
import { useAppsRoute } from "./use-apps-route";

const OverviewPage = lazy(() => import("../pages/overview/OverviewPage"));
const PendingApprovalsPage = lazy(() => import("../pages/pending/PendingApprovalsPage"));
const StatsPage = lazy(() => import("../pages/stats/StatsPage"));
const TrafficDetailsView = lazy(() => import("../pages/stats/TrafficDetailsView"));
const DnsPage = lazy(() => import("../pages/dns/DnsPage"));
const SecurityEventsPage = lazy(() => import("../pages/security/SecurityEventsPage"));
const AppsPage = lazy(() => import("../pages/apps/AppsPage"));
const RealtimePage = lazy(() => import("../pages/realtime/RealtimePage"));
const DevicesPage = lazy(() => import("../pages/devices/DevicesPage"));
const RoutersPage = lazy(() => import("../pages/routers/RoutersPage"));
const DiscardsPage = lazy(() => import("../pages/discards/DiscardsPage"));
const ConnectionRequestDialog = lazy(() => import("../pages/connection-request/ConnectionRequestDialog"));
import { OverviewHeaderActions } from "../pages/overview/OverviewHeaderActions";
import { AppsViewSwitch, BackButton, SecurityHeaderToggle } from "./header-actions";
import { RealtimeHeaderActions } from "../pages/realtime/RealtimeHeaderActions";
import { DevicesHeaderAction } from "../pages/devices/DevicesHeaderAction";
import { readAppView, readDrawer } from "../pages/realtime/realtime-view";
import { useRealtimeNavigation } from "./realtime-navigation";
import { DiscardsHeaderActions } from "../pages/discards/DiscardsHeaderActions";
import { useDiscardsRoute } from "./use-discards-route";

const THEME_KEY = "quillmarrow-theme";
const OVERVIEW_HEADER_KEY = "quillmarrow-overview-header-collapsed";
const SECURITY_HEADER_KEY = "quillmarrow-security-header-collapsed";
const REALTIME_HEADER_KEY = "quillmarrow-realtime-header-collapsed";
const BACK_TARGETS: Record<string, string> = { "/cnn-identity": "/stats", "/routers": "/" };

const HEADER: Record<PageKey, { title: [string, string]; description: string; icon?: LucideIcon; iconClassName?: string }> = {
  overview: { title: ["pages.overview.title", "Overview"], description: "pages.overview.description", icon: House, iconClassName: "text-primary" },
  realtime: { title: ["pages.realtime.title", "Realtime"], description: "pages.realtime.description" },
  stats: { title: ["pages.stats.title", "Traffic statistics"], description: "pages.stats.description" },
  dns: { title: ["pages.dns.title", "DNS"], description: "pages.dns.description" },
  apps: { title: ["pages.apps.title", "Apps"], description: "pages.apps.description", icon: Shield, iconClassName: "text-primary" },
  pending: { title: ["pages.pending.title", "Connection requests"], description: "pages.pending.description", icon: ShieldAlert, iconClassName: "text-warning" },
  security: { title: ["pages.security.eventsTitle", "Security Events"], description: "pages.security.eventsDescription", icon: ShieldCheck },
  devices: { title: ["pages.devices.title", "Devices"], description: "pages.devices.description" },
  discards: { title: ["pages.discards.title", "Blocked activity"], description: "pages.discards.description" },
  routers: { title: ["pages.routers.title", "Remembered routers"], description: "pages.routers.description" },
};

function readTheme(): Theme {
  try {
    const stored = localStorage.getItem(THEME_KEY);
    return stored === "light" || stored === "dark" ? stored : "system";
  } catch {
    return "system";
  }
}

function useTheme(theme: Theme): void {
  useEffect(() => {
    const media = window.matchMedia("(prefers-color-scheme: dark)");
    const apply = () => document.documentElement.classList.toggle("dark", theme === "dark" || (theme === "system" && media.matches));
    apply();
    try {
      localStorage.setItem(THEME_KEY, theme);
    } catch {
      // kept in memory only
    }
    media.addEventListener("change", apply);
    return () => media.removeEventListener("change", apply);
  }, [theme]);
}

/** Mouse buttons 3 and 4 go back and forward before any other handler sees them. */
function useMouseHistoryButtons(back: () => void, forward: () => void): void {
  const actions = useRef({ back, forward });
  actions.current = { back, forward };
  useEffect(() => {
    const onRelease = (event: MouseEvent) => {
      if (event.button !== 3 && event.button !== 4) return;
      event.preventDefault();
      event.stopPropagation();
      if (event.button === 3) actions.current.back();
      else actions.current.forward();
    };
    window.addEventListener("mouseup", onRelease, true);
    return () => window.removeEventListener("mouseup", onRelease, true);
  }, []);
}

function Shell() {
  const t = useT();
  const location = useLocation();
  const navigate = useNavigate();
  const connection = useServiceConnection();
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [languagePreference, setLanguagePreference] = useState(readLanguagePreference);
  const [activeLanguage, setActiveLanguage] = useState(() => i18n.language ?? resolveActiveLanguage(languagePreference));
  const [displayLocale, setDisplayLocale] = useState(() => resolveDisplayLocale(activeLanguage));
  const [unitsSystem, setUnitsSystem] = useState(readUnitsSystem);
  const [overviewCollapsed, setOverviewCollapsed] = usePersistedFlag(OVERVIEW_HEADER_KEY);
  const [securityCollapsed, setSecurityCollapsed] = usePersistedFlag(SECURITY_HEADER_KEY);
  const [realtimeCollapsed, setRealtimeCollapsed] = usePersistedFlag(REALTIME_HEADER_KEY);
  const [requestTarget, setRequestTarget] = useState<{ appIdentityId: number; revision: number } | null>(null);
  const [dialog, setDialog] = useState<ShellDialog | null>(null);
  const apps = useAppsRoute(location.state, navigate);
  const discards = useDiscardsRoute(location.state, navigate);
  const requestCounter = useRef(0);
  const languageChange = useRef(0);
  useTheme(theme);

  const pageKey = pageKeyForPath(location.pathname);
  const navigateTo = useCallback(
    (path: string) => {
      navigate(path, { replace: path === location.pathname, state: keptHistoryState(location.state) });
    },
    [navigate, location.pathname, location.state],
  );
  const navigateRef = useRef(navigateTo);
  navigateRef.current = navigateTo;
  const stableNavigate = useCallback((path: string) => navigateRef.current(path), []);
  const historyStateRef = useRef(location.state);
  historyStateRef.current = location.state;
  const openSecurityEvent = useCallback(
    (eventId: number) => navigate("/security", { state: { ...keptHistoryState(historyStateRef.current), securityNotificationEventId: eventId } }),
    [navigate],
  );
  // the security page's ways out: the notification request handled, an app's detail, an event's blocked attempts
  const securityNotificationHandled = useCallback(() => {
    const { securityNotificationEventId: _handled, ...rest } = (historyStateRef.current ?? {}) as Record<string, unknown>;
    navigate("/security", { replace: true, state: rest });
  }, [navigate]);
  const openAppDetail = useCallback(
    (appId: number) => navigate("/apps", { state: { ...keptHistoryState(historyStateRef.current), appDetail: { appId } } }),
    [navigate],
  );
  const openDiscardEvidence = useCallback(
    (query: DiscardQuery) => navigate("/discards", { state: { ...keptHistoryState(historyStateRef.current), discardEvidence: query } }),
    [navigate],
  );
  const backTarget = BACK_TARGETS[location.pathname];
  const goBack = useCallback(() => {
    // the router numbers its entries; index 0 has nothing to go back to
    const index = (window.history.state as { idx?: number } | null)?.idx ?? 0;
    if (index > 0) navigate(-1);
    else if (backTarget) navigate(backTarget);
  }, [navigate, backTarget]);
  const statsState = useStatsState(connection.connected);
  const realtimeNavigation = useRealtimeNavigation();
  const realtimeApp = pageKey === "realtime" ? readAppView((location.state as { realtimeApp?: unknown } | null)?.realtimeApp) : null;
  // while the statistics view offers its own Back, the mouse's back button walks the drill-downs
  useMouseHistoryButtons(
    statsState.statsBackOffered ? statsState.statsBack : realtimeApp ? realtimeNavigation.returnToRealtimeApps : goBack,
    () => navigate(1),
  );
  useTrayFeed(t, activeLanguage, stableNavigate);

  useEffect(() => {
    let current = true;
    setDisplayLocale(resolveDisplayLocale(activeLanguage));
    getUserFormatLocale().then(
      (userLocale) => current && userLocale && setDisplayLocale(resolveDisplayLocale(activeLanguage, userLocale)),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [activeLanguage]);

  const openConnectionRequest = useCallback((appIdentityId: number) => {
    if (!(appIdentityId > 0)) return;
    requestCounter.current += 1;
    setRequestTarget({ appIdentityId, revision: requestCounter.current });
  }, []);
  usePendingNotifications(t, openConnectionRequest);
  useEffect(() => startSecurityNotifications(openSecurityEvent), [openSecurityEvent]);
  const openSettings = useCallback((category = "general") => setDialog({ kind: "settings", category }), []);
  const openUpdateDialog = useCallback(() => setDialog({ kind: "update" }), []);
  const openDiscardStorage = useCallback(() => openSettings("security-discards"), [openSettings]);
  useEffect(() => startUpdateNotifier(openUpdateDialog), [openUpdateDialog]);

  const onUnitsSystemChange = useCallback((units: UnitsSystem) => {
    setUnitsSystem(units);
    writeUnitsSystem(units);
  }, []);

  const onLanguagePreferenceChange = useCallback((preference: string) => {
    setLanguagePreference(preference);
    try {
      localStorage.setItem(LANGUAGE_STORAGE_KEY, preference);
    } catch {
      // kept in memory only
    }
    const mine = ++languageChange.current;
    const next = resolveActiveLanguage(preference);
    void ensureLanguageLoaded(next).then(async () => {
      if (mine !== languageChange.current) return;
      await i18n.changeLanguage(next);
      applyDocumentLanguage(next);
      setActiveLanguage(next);
    });
  }, []);

  const context: AppShellContextValue = useMemo(
    () => ({
      ...statsState,
      ...realtimeNavigation,
      activeLanguage,
      connection,
      displayLocale,
      languagePreference,
      settings: { languagePreference, theme },
      theme,
      unitsSystem,
      openSettings,
      openUpdateDialog,
      openConnectionRequest,
      onLanguagePreferenceChange,
      onThemeChange: setTheme,
    }),
    [statsState, realtimeNavigation, activeLanguage, connection, displayLocale, languagePreference, theme, unitsSystem, openSettings, openUpdateDialog, openConnectionRequest, onLanguagePreferenceChange],
  );

  // the shell draws the level alone, so a new event list does not redraw every page
  const securityLevel = useStoreValue(securityEventsStore, heroState);
  const header = HEADER[pageKey];
  const securityIconTone = securityLevel === "high" ? "text-destructive" : securityLevel === "warning" ? "text-warning" : "text-success";
  const compact =
    (pageKey === "overview" && overviewCollapsed) || (pageKey === "security" && securityCollapsed) || (pageKey === "realtime" && realtimeCollapsed);
  const connected = connection.connected;

  let page;
  if (pageKey === "overview") {
    page = <OverviewPage connected={connected} locale={displayLocale} relativeTimeLocale={activeLanguage} unitsSystem={unitsSystem} onOpenSettings={openSettings} />;
  } else if (pageKey === "pending") {
    page = (
      <PendingApprovalsPage
        connected={connected}
        locale={displayLocale}
        onOpenApps={() => navigateTo("/apps")}
        onOpenRequest={openConnectionRequest}
      />
    );
  } else if (location.pathname === "/stats") {
    page = (
      <StatsPage
        {...statsState}
        connected={connected}
        locale={displayLocale}
        pending={statsState.statsContentPending}
        unitsSystem={unitsSystem}
        onIdentityReportOpen={statsState.openCnnIdentityReport}
        onOpenStatisticsSettings={() => openSettings("statistics")}
      />
    );
  } else if (location.pathname === "/cnn-identity") {
    page = <TrafficDetailsView locale={displayLocale} unitsSystem={unitsSystem} />;
  } else if (pageKey === "apps") {
    page = <AppsPage {...apps.pageProps} connected={connected} locale={displayLocale} onOpenPending={() => navigateTo("/pending")} />;
  } else if (pageKey === "dns") {
    page = <DnsPage connected={connected} locale={displayLocale} rtl={languageDirection(activeLanguage) === "rtl"} />;
  } else if (pageKey === "security") {
    page = (
      <SecurityEventsPage
        connected={connected}
        locale={displayLocale}
        relativeTimeLocale={activeLanguage}
        notificationEventId={securityNotificationEventId(location.state)}
        onNotificationDetailOpened={securityNotificationHandled}
        onOpenApp={openAppDetail}
        onOpenDiscards={openDiscardEvidence}
      />
    );
  } else if (pageKey === "realtime") {
    page = (
      <RealtimePage
        appView={realtimeApp}
        drawer={readDrawer((location.state as { realtimeDrawer?: unknown } | null)?.realtimeDrawer)}
        connected={connected}
        locale={displayLocale}
        unitsSystem={unitsSystem}
        rtl={languageDirection(activeLanguage) === "rtl"}
        onBack={realtimeNavigation.returnToRealtimeApps}
        onCloseDrawer={realtimeNavigation.closeRealtimeDrawer}
        onOpenConnections={realtimeNavigation.openRealtimeConnections}
        onOpenSettings={openSettings}
      />
    );
  } else if (pageKey === "devices") {
    page = <DevicesPage connected={connected} locale={displayLocale} relativeTimeLocale={activeLanguage} />;
  } else if (pageKey === "routers") {
    page = <RoutersPage connected={connected} locale={displayLocale} />;
  } else {
    page = (
      <DiscardsPage
        {...discards}
        locale={displayLocale}
        relativeTimeLocale={activeLanguage}
        onOpenStorageSettings={openDiscardStorage}
      />
    );
  }
  const shownHeader =
    pageKey === "stats" ? statsHeader(location.pathname, location.state, statsState, { t, locale: displayLocale, connected, goBack }) : null;

  return (
    <AppShellContext.Provider value={context}>
      {/* Radix primitives set their own dir attribute (left to right unless told), which would undo the document's */}
      <DirectionProvider dir={languageDirection(activeLanguage)}>
        <TooltipProvider delayDuration={800}>
          <div className="flex h-screen w-full overflow-hidden bg-background text-foreground">
            <Sidebar
              pageKey={pageKey}
              connected={connected}
              locale={displayLocale}
              rtl={languageDirection(activeLanguage) === "rtl"}
              navigateTo={navigateTo}
              openDialog={dialog?.kind ?? null}
              onOpenSettings={() => openSettings()}
              onOpenAbout={() => setDialog({ kind: "about" })}
            />
            <main className="flex min-w-0 flex-1 flex-col">
              <section className={compact ? "flex min-h-0 flex-1 flex-col gap-2 overflow-hidden px-6 pb-6 pt-2" : "flex min-h-0 flex-1 flex-col gap-6 overflow-hidden p-6"}>
                <PageHeader
                  {...shownHeader}
                  title={shownHeader?.title ?? t(header.title[0], { defaultValue: header.title[1] })}
                  description={t(header.description)}
                  icon={header.icon}
                  iconClassName={pageKey === "security" ? securityIconTone : header.iconClassName}
                  compact={compact}
                  leading={shownHeader ? shownHeader.leading : backTarget ? <BackButton onBack={goBack} /> : undefined}
                  actions={
                    shownHeader ? (
                      shownHeader.actions
                    ) : pageKey === "overview" ? (
                      <OverviewHeaderActions collapsed={overviewCollapsed} onCollapsedChange={setOverviewCollapsed} onOpenDetectionSettings={() => openSettings("security-detections")} />
                    ) : pageKey === "realtime" ? (
                      <RealtimeHeaderActions connected={connected} compact={realtimeCollapsed} onCompactChange={setRealtimeCollapsed} />
                    ) : pageKey === "discards" ? (
                      <DiscardsHeaderActions connected={connected} showsLog={discards.evidence !== null || discards.view.mode === "events"} />
                    ) : pageKey === "security" ? (
                      <SecurityHeaderToggle collapsed={securityCollapsed} onChange={setSecurityCollapsed} />
                    ) : pageKey === "devices" ? (
                      <DevicesHeaderAction connected={connected} />
                    ) : pageKey === "apps" || pageKey === "pending" ? (
                      <AppsViewSwitch onPending={pageKey === "pending"} connected={connected} navigateTo={navigateTo} appsRefresh={apps.refreshAction} appsRefreshPending={apps.refreshPending} />
                    ) : undefined
                  }
                />
                <Suspense
                  fallback={
                    <div className="flex flex-1 items-center justify-center">
                      <RefreshCw className="h-5 w-5 animate-spin text-muted-foreground" aria-hidden />
                      <span className="sr-only">{t("overview.topApps.loading")}</span>
                    </div>
                  }
                >
                  {page}
                </Suspense>
              </section>
              {requestTarget && (
                <Suspense fallback={null}>
                  <ConnectionRequestDialog connected={connected} locale={displayLocale} target={requestTarget} onOpenChange={(open) => !open && setRequestTarget(null)} />
                </Suspense>
              )}
              <ShellDialogs
                dialog={dialog}
                connected={connected}
                theme={theme}
                languagePreference={languagePreference}
                unitsSystem={unitsSystem}
                locale={displayLocale}
                onDialogChange={setDialog}
                onThemeChange={setTheme}
                onUnitsSystemChange={onUnitsSystemChange}
                onOpenRouters={() => navigateTo("/routers")}
              />
              <BlockingStatusDialog
                open={!connected}
                errorMessage={connection.errorMessage}
                onCreateReport={() => void launchProblemReporter().catch(() => undefined)}
              />
              <Toaster theme={theme} richColors />
            </main>
          </div>
        </TooltipProvider>
      </DirectionProvider>
    </AppShellContext.Provider>
  );
}

export default function AppShell() {
  return (
    <HashRouter>
      <Shell />
    </HashRouter>
  );
}
