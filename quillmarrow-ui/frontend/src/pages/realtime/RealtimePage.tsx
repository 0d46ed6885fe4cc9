import { ArrowLeft } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type FocusEvent } from "react";
import { toast } from "sonner";
import { AppIcon } from "../../apps/AppIcon";
import { useT } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { failureText, text } from "../../lib/normalise";
import type { UnitsSystem } from "../../lib/traffic-formatters";
import { realtimePreferencesStore, useRealtimePreferences } from "../../traffic/realtime-preferences-store";
import type { RealtimeEntry } from "../../traffic/realtime-snapshot";
import { resetRealtimeTotals } from "../../traffic/requests";
import { AlertDescription, AlertDialog, AlertTitle } from "../../ui/overlays";
import { Badge, Button } from "../../ui/primitives";
import { AppInfoDialog } from "../stats/AppInfoDialog";
import { addressNames } from "./address-names";
import { FirewallSettingsPopover } from "./FirewallSettingsPopover";
import { RealtimeDetailPanel } from "./RealtimeDetailPanel";
import { ZoneIcon } from "./realtime-cells";
import { appCache } from "./realtime-caches";
import { filterRows, keepOrder, nextSort, rowKeyOf, sortRows, zoneRowName, type RowContext } from "./realtime-rows";
import { RealtimeTable } from "./RealtimeTable";
import { RealtimeToolbar } from "./RealtimeToolbar";
import type { DrawerTransition, RealtimeAppView, RealtimeDrawer } from "./realtime-view";
import { useRealtimeSnapshot } from "./use-realtime-snapshot";
import { useWindowVisible } from "./use-window-visible";

interface RealtimePageProps {
  appView: RealtimeAppView | null;
  drawer: RealtimeDrawer | null;
  connected: boolean;
  locale: string;
  unitsSystem: UnitsSystem;
  rtl: boolean;
  onBack: () => void;
  onCloseDrawer: () => void;
  onOpenConnections: (view: RealtimeAppView, transition?: DrawerTransition) => void;
  onOpenSettings: (category: string) => void;
}

interface Selection {
  key: string;
  row: RealtimeEntry;
  fromDrawer: boolean;
}

// Kept across mounts: where the apps view was scrolled, and the connection opened from an app's panel.
let appsScrollTop = 0;
let openedConnection: RealtimeEntry | null = null;
let openedConnectionClosed = false;

const namesLookup = (ip: string) => addressNames.names(ip);

export default function RealtimePage({ appView, drawer, connected, locale, unitsSystem, rtl, onBack, onCloseDrawer, onOpenConnections, onOpenSettings }: RealtimePageProps) {
  const t = useT();
  const { preferences } = useRealtimePreferences();
  const visible = useWindowVisible();
  const [resetting, setResetting] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [connectionSearch, setConnectionSearch] = useState("");
  const [selection, setSelection] = useState<Selection | null>(null);
  const [infoApp, setInfoApp] = useState<Record<string, unknown> | null>(null);
  const [popoversOpen, setPopoversOpen] = useState(0);
  const [rowFocused, setRowFocused] = useState(false);
  const [namesRevision, namesChanged] = useReducer((n: number) => n + 1, 0);
  const [appsRevision, appsEdited] = useReducer((n: number) => n + 1, 0);
  const scrollRef = useRef<HTMLDivElement>(null);
  const order = useRef<string[]>([]);

  const connections = appView !== null;
  const identity = appView?.identity ?? 0;
  const active = connected && visible;
  const polling = active && !resetting;
  const query = useMemo(() => ({ zone: preferences.zone, identity, connections, appId: appView?.appId ?? 0 }), [preferences.zone, identity, connections, appView?.appId]);
  const { snapshot, error, pending, request, clearCached, detailsRevision } = useRealtimeSnapshot(query, polling, preferences.auto, preferences.interval);
  const rowKey = useMemo(() => rowKeyOf(connections), [connections]);
  const viewKey = `${connections ? "connections" : "apps"}:${identity}`;

  useEffect(() => {
    realtimePreferencesStore.setStatus(pending, !polling);
  }, [pending, polling]);
  useEffect(() => {
    realtimePreferencesStore.setHandlers({ refresh: () => void request(), requestReset: () => setResetOpen(true) });
    return () => {
      realtimePreferencesStore.setHandlers(null);
      realtimePreferencesStore.setStatus(false, true);
    };
  }, [request]);
  useEffect(() => addressNames.subscribe(namesChanged), []);

  const rows = snapshot?.rows;
  useEffect(() => {
    if (!polling || !rows || rows.length === 0) return;
    addressNames.request(() => rows);
  }, [polling, rows]);

  const handledDrawer = useRef<string | null>(null);
  // each switch of view, zone or direction starts without a selection
  useLayoutEffect(() => {
    setSelection(null);
    // the row that held focus went with the old view, without a focusout
    setRowFocused(false);
    handledDrawer.current = null;
    if (connections) scrollRef.current?.scrollTo({ top: 0 });
    else requestAnimationFrame(() => scrollRef.current?.scrollTo({ top: appsScrollTop }));
  }, [viewKey, connections]);
  useEffect(() => setSelection(null), [preferences.zone, appView?.direction]);

  const context: RowContext = {
    connections,
    direction: appView?.direction,
    apps: appCache,
    names: namesLookup,
    locale,
    search: connections ? connectionSearch : preferences.search,
  };
  const frozen = popoversOpen > 0 || rowFocused;
  const listed = useMemo(() => {
    if (!rows) return [];
    const filtered = filterRows(rows, preferences, context);
    return frozen ? keepOrder(order.current, filtered, rowKey) : sortRows(filtered, preferences, context);
    // The caches' revisions stand for their contents. New address names re-sort with the next
    // snapshot only: a name batch can land many times a second, a full sort of a large view costs more.
  }, [rows, preferences, connectionSearch, frozen, rowKey, appsRevision, detailsRevision, appView?.direction, locale]);
  // keyed once per listing, not on each render: name batches render many times a second
  order.current = useMemo(() => listed.map(rowKey), [listed, rowKey]);

  const summaries = !connections && rows ? rows.filter((row) => row.summaryZone !== undefined) : [];
  const topRow = summaries.find((row) => row.summaryZone === 2) ?? null;
  const summaryRows = [1, 0].map((zone) => summaries.find((row) => row.summaryZone === zone)).filter((row): row is RealtimeEntry => !!row);

  const select = useCallback((row: RealtimeEntry, fromDrawer = false) => setSelection({ key: rowKey(row), row, fromDrawer }), [rowKey]);

  // a history entry naming an open panel: select its row, or close the entry's panel when the user had closed the one that led away
  useEffect(() => {
    const id = drawer ? `${viewKey}|${drawer.rowId}|${drawer.createdAt}|${drawer.fromDrawer}` : null;
    if (id === handledDrawer.current) return;
    if (!drawer) {
      handledDrawer.current = null;
      return;
    }
    if (!connections && openedConnectionClosed) {
      openedConnectionClosed = false;
      handledDrawer.current = id;
      onCloseDrawer();
      return;
    }
    // until the view's own snapshot is shown, the rows are the previous view's
    const viewRows = snapshot && snapshot.connections === connections ? snapshot.rows : null;
    const found = viewRows?.find((row) => row.id === drawer.rowId && (!connections || row.createdAt === drawer.createdAt));
    const remembered = openedConnection && openedConnection.id === drawer.rowId && openedConnection.createdAt === drawer.createdAt ? openedConnection : null;
    const row = found ?? (connections ? remembered : null);
    if (row) select(row, drawer.fromDrawer);
    if (row || viewRows) handledDrawer.current = id;
  }, [drawer, snapshot, viewKey, connections, select, onCloseDrawer]);

  const openConnections = (row: RealtimeEntry, connection?: RealtimeEntry) => {
    appsScrollTop = scrollRef.current?.scrollTop ?? 0;
    setConnectionSearch("");
    const transition: DrawerTransition | undefined = connection
      ? { parent: { rowId: row.id, createdAt: 0, fromDrawer: false }, selection: { rowId: connection.id, createdAt: connection.createdAt, fromDrawer: true } }
      : undefined;
    openedConnection = connection ?? null;
    openedConnectionClosed = false;
    if (row.summaryZone !== undefined) {
      realtimePreferencesStore.updatePreferences({ zone: row.summaryZone as 0 | 1 | 2 });
      onOpenConnections({ identity: 0, appId: 0 }, transition);
    } else onOpenConnections({ identity: row.appIdentityId, appId: row.appId }, transition);
  };

  const closePanel = () => {
    if (selection?.fromDrawer && connections) openedConnectionClosed = true;
    setSelection(null);
    if (drawer) onCloseDrawer();
  };

  const shownRow = selection ? (rows?.find((row) => rowKey(row) === selection.key) ?? null) : null;
  const panelRow = shownRow ?? selection?.row ?? null;
  const backOffered = !!selection?.fromDrawer && !!drawer?.fromDrawer && drawer.rowId === selection.row.id;

  const confirmReset = async () => {
    setResetting(true);
    try {
      await resetRealtimeTotals();
      clearCached();
      setResetOpen(false);
      setSelection(null);
    } catch (failure) {
      toast.error(failureText(failure));
    } finally {
      setResetting(false);
    }
  };

  const onFocusIn = (event: FocusEvent) => setRowFocused((event.target as HTMLElement).closest?.("[data-row-id]") !== null);
  const onFocusOut = (event: FocusEvent) => {
    const next = event.relatedTarget as HTMLElement | null;
    if (!next || !event.currentTarget.contains(next)) setRowFocused(false);
  };
  const onPopoverOpenChange = useCallback((open: boolean) => setPopoversOpen((count) => Math.max(0, count + (open ? 1 : -1))), []);

  const time = (ms: number, options: Intl.DateTimeFormatOptions) => dateTimeFormat(locale, options).format(ms);
  const viewApp = appView ? appCache.get(appView.appId) : undefined;
  const empty = (
    <div className="flex flex-col items-center gap-1 p-8 text-sm text-muted-foreground" data-testid="realtime-empty">
      {pending && !snapshot ? (
        <span>{t("realtime.loading")}</span>
      ) : (
        <>
          <span className="font-medium text-foreground">{t("realtime.empty")}</span>
          <span>{t("realtime.emptyHint")}</span>
        </>
      )}
    </div>
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="realtime-page">
      {appView && (
        <div className="flex flex-wrap items-center gap-3" data-testid="connections-bar">
          <Button variant="ghost" size="sm" onClick={onBack}>
            <ArrowLeft className="h-4 w-4 rtl:-scale-x-100" aria-hidden />
            {t("common.back")}
          </Button>
          {identity === 0 ? (
            <span className="flex items-center gap-2">
              <ZoneIcon zone={preferences.zone} />
              <span className="font-medium">{t(zoneRowName(preferences.zone)[0], { defaultValue: zoneRowName(preferences.zone)[1] })}</span>
              <span className="text-muted-foreground">{t("realtime.allAppsConnections", { defaultValue: "Connections of all apps" })}</span>
            </span>
          ) : (
            <span className="flex min-w-0 items-center gap-2">
              <AppIcon iconToken={text(viewApp?.iconToken)} revision={viewApp?.iconRevision} size="medium" />
              <span className="flex min-w-0 flex-col">
                <span className="truncate font-medium" dir="auto">
                  {text(viewApp?.displayName) || text(viewApp?.name) || String(appView.appId)}
                </span>
                <span className="truncate font-mono text-xs text-muted-foreground" dir="ltr">
                  {text(viewApp?.path)}
                </span>
              </span>
            </span>
          )}
          {appView.direction !== undefined && (
            <Badge tone="outline">
              {appView.direction === 0
                ? t("realtime.incomingConnections", { defaultValue: "Incoming connections" })
                : t("realtime.outgoingConnections", { defaultValue: "Outgoing connections" })}
            </Badge>
          )}
          {identity !== 0 && <FirewallSettingsPopover app={viewApp} connected={connected} onOpenChange={onPopoverOpenChange} onChanged={appsEdited} />}
        </div>
      )}
      <RealtimeToolbar
        preferences={preferences}
        search={connections ? connectionSearch : preferences.search}
        onSearchChange={(search) => (connections ? setConnectionSearch(search) : realtimePreferencesStore.updatePreferences({ search }))}
        polling={polling}
      />
      {error && (
        <p role="alert" className="rounded-md border border-destructive px-3 py-2 text-sm text-destructive" data-testid="realtime-error">
          {error}
        </p>
      )}
      <div className="flex min-h-0 flex-1 flex-col" onFocus={onFocusIn} onBlur={onFocusOut}>
        <RealtimeTable
          rows={listed}
          topRow={topRow}
          summaryRows={summaryRows}
          connections={connections}
          showAppColumn={connections && identity === 0}
          apps={appCache}
          appsRevision={appsRevision + detailsRevision}
          names={namesLookup}
          namesRevision={namesRevision}
          preferences={preferences}
          selectedKey={selection?.key ?? null}
          rowKey={rowKey}
          connected={connected}
          unitsSystem={unitsSystem}
          locale={locale}
          scrollRef={scrollRef}
          empty={empty}
          onSort={(field) => realtimePreferencesStore.updatePreferences(nextSort(preferences, field))}
          onSelect={select}
          onOpenConnections={(row) => openConnections(row)}
          onPopoverOpenChange={onPopoverOpenChange}
          onAppChanged={appsEdited}
        />
      </div>
      <footer className="flex justify-between gap-2 text-xs text-muted-foreground" data-testid="realtime-footer">
        <span>
          {snapshot ? t("realtime.sampled", { time: time(snapshot.sampledAt, { timeStyle: "medium" }) }) : t("realtime.waiting")}
          {!polling && ` · ${t("realtime.paused")}`}
        </span>
        {snapshot && snapshot.resetAt > 0 && <span>{t("realtime.sinceReset", { time: time(snapshot.resetAt, { dateStyle: "medium", timeStyle: "short" }) })}</span>}
      </footer>
      {panelRow && (
        <RealtimeDetailPanel
          key={`${snapshot?.session ?? ""}|${viewKey}|${selection!.key}`}
          row={panelRow}
          app={appCache.get(panelRow.appId)}
          apps={appCache}
          names={namesLookup}
          connections={connections}
          present={!connections || shownRow !== null}
          active={polling}
          automatic={preferences.auto}
          zone={panelRow.summaryZone ?? preferences.zone}
          sampleTime={snapshot?.sampledAt ?? 0}
          color={preferences.color}
          connected={connected}
          locale={locale}
          unitsSystem={unitsSystem}
          rtl={rtl}
          onClose={closePanel}
          onOpenSettings={onOpenSettings}
          onShowConnections={connections ? undefined : () => openConnections(panelRow)}
          onOpenAppInfo={() => {
            const record = appCache.get(panelRow.appId);
            if (record) setInfoApp({ ...record, receivedBytes: 0, sentBytes: 0 });
          }}
          onOpenConnection={(connection) => openConnections(panelRow, connection)}
          onBack={backOffered ? onBack : undefined}
        />
      )}
      <AppInfoDialog app={infoApp} locale={locale} open={infoApp !== null} connected={connected} onOpenChange={(open) => !open && setInfoApp(null)} />
      <AlertDialog open={resetOpen} onOpenChange={(open) => !resetting && setResetOpen(open)}>
        <AlertTitle>{t("realtime.resetConfirm")}</AlertTitle>
        <AlertDescription>{t("realtime.resetDescription")}</AlertDescription>
        <div className="mt-4 flex justify-end gap-2">
          <Button variant="outline" onClick={() => setResetOpen(false)}>
            {t("common.cancel")}
          </Button>
          <Button variant="destructive" disabled={resetting || !connected} onClick={() => void confirmReset()}>
            {t("realtime.reset")}
          </Button>
        </div>
      </AlertDialog>
    </div>
  );
}
