import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDownWideNarrow, ArrowUpNarrowWide, Search, Trash2, X } from "lucide-react";
import { lazy, Suspense, useMemo, useRef } from "react";
import { openExecutableFolder } from "../../apps/app-commands";
import type { AppRecord } from "../../apps/app-record";
import { copyToClipboard } from "../../firewall/clipboard";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import { newAppsStore } from "../../stores/new-apps-store";
import { useStore } from "../../stores/store";
import { ChoiceSelect } from "../../ui/ChoiceSelect";
import { Button, Card, cx, Skeleton } from "../../ui/primitives";
import { AppRow, ROW_HEIGHT, type RowHandlers } from "./AppRow";
import { NewAppsBanner, PendingBanner } from "./AppsBanners";
import { PolicyErrorDialog, RemoveAppsDialog, RemoveNoticeDialog } from "./AppsDialogs";
import { AppsFilterBar } from "./AppsFilterBar";
import { appDisplayName, chooseSortKey, fileStatus, flipSortDirection, removalListing, SORT_KEYS, type SortKey } from "./apps-model";
import type { AppsState } from "./apps-state";
import { useAppsPage } from "./use-apps-page";

const AppInfoDialog = lazy(() => import("../stats/AppInfoDialog"));

const EXTRA_ROWS = 8;
const PLACEHOLDER_ROWS = 10;

export interface AppsPageProps {
  locale: string;
  connected?: boolean;
  detailAppId?: number | null;
  pendingApprovalCount?: number;
  onOpenPending?: () => void;
  onDetailOpened?: () => void;
  onRefreshActionChange?: (action: (() => void) | null) => void;
  onRefreshPendingChange?: (pending: boolean) => void;
}

const pathOf = (app: AppRecord) => (typeof app.path === "string" ? app.path : "");

export default function AppsPage({ locale, connected = true, detailAppId, pendingApprovalCount = 0, onOpenPending, onDetailOpened, onRefreshActionChange, onRefreshPendingChange }: AppsPageProps) {
  const t = useT();
  const page = useAppsPage({ locale, detailAppId, onDetailOpened, onRefreshActionChange, onRefreshPendingChange });
  const { state, visible, counts, sort, send } = page;
  const newApps = useStore(newAppsStore).appIds;
  const latest = useRef({ visible, state, setAction: page.setAction, grant: page.grant });
  latest.current = { visible, state, setAction: page.setAction, grant: page.grant };

  // one set of handlers for every row, reading the page's latest state when called
  const handlers: RowHandlers = useMemo(() => {
    const visibleIds = () => latest.current.visible.map((app) => app.appId);
    const selectedDeletedIds = () => latest.current.state.apps.filter((app) => latest.current.state.selectedAppIds.has(app.appId) && fileStatus(app) === "deleted").map((app) => app.appId);
    return {
      setSelected: (appId, selected) => send({ type: "selectionSet", appIds: [appId], selected }),
      activate: (app) => send({ type: "infoOpened", app }),
      setFirewallAction: (app, action) => latest.current.setAction(app, action),
      grant: (app, duration) => latest.current.grant(app, duration),
      selectAllVisible: () => send({ type: "selectionSet", appIds: visibleIds(), selected: true }),
      deselectAllVisible: () => send({ type: "selectionSet", appIds: visibleIds(), selected: false }),
      showInfo: (app) => send({ type: "infoOpened", app }),
      copyPath: (app) => void copyToClipboard(pathOf(app)).catch(() => undefined),
      copyName: (app) => void copyToClipboard(appDisplayName(app)).catch(() => undefined),
      openFolder: (app) => void openExecutableFolder(pathOf(app)).catch((failure) => console.error("Show in File Explorer failed", failure)),
      setAction: (app, action) => latest.current.setAction(app, action),
      removeSelectedDeleted: () => send({ type: "removeDialogOpened", appIds: selectedDeletedIds() }),
      removeOne: (app) => send({ type: "removeDialogOpened", appIds: [app.appId] }),
      filterBy: (value) => send({ type: "filterChanged", change: { metadataFilter: value } }),
    };
  }, [send]);

  const selectedDeletedCount = useMemo(
    () => (state.selectedAppIds.size === 0 ? 0 : state.apps.filter((app) => state.selectedAppIds.has(app.appId) && fileStatus(app) === "deleted").length),
    [state.apps, state.selectedAppIds],
  );
  const removeListing = useMemo(() => removalListing(state.apps, state.removeCandidateAppIds), [state.apps, state.removeCandidateAppIds]);
  const firstLoad = state.status === "loading";

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="apps-page">
      <NewAppsBanner locale={locale} connected={connected} />
      <PendingBanner count={pendingApprovalCount} locale={locale} onOpenPending={onOpenPending} />
      <AppsFilterBar
        filters={state}
        counts={counts}
        visibleCount={visible.length}
        totalCount={state.apps.length}
        locale={locale}
        onChange={(change) => send({ type: "filterChanged", change })}
      />
      {state.error && (
        <div role="alert" data-testid="apps-error" className="whitespace-pre-wrap break-words rounded-lg border border-destructive p-3 text-sm text-destructive tint-destructive">
          {state.error}
        </div>
      )}
      <Card className="flex min-h-0 flex-1 flex-col overflow-hidden" style={{ opacity: firstLoad ? 0.6 : 1 }}>
        <ListHeader state={state} visible={visible} onSort={(key) => send({ type: "sortChanged", sort: chooseSortKey(sort, key) })} onFlip={() => send({ type: "sortChanged", sort: flipSortDirection(sort) })} send={send} />
        {firstLoad ? (
          <div className="flex flex-col">
            {Array.from({ length: PLACEHOLDER_ROWS }, (_, index) => (
              <div key={index} className="flex items-center gap-3 border-b border-border px-3" style={{ height: ROW_HEIGHT }}>
                <Skeleton className="h-6 w-6" />
                <Skeleton className="h-4 flex-1" />
              </div>
            ))}
          </div>
        ) : visible.length === 0 ? (
          <p className="p-8 text-center text-sm text-muted-foreground" data-testid="apps-empty">{t("apps.empty")}</p>
        ) : (
          <AppList
            apps={visible}
            state={state}
            newApps={newApps}
            connected={connected}
            selectedDeletedCount={selectedDeletedCount}
            handlers={handlers}
          />
        )}
        {state.selectedAppIds.size > 0 && (
          <div className="flex items-center gap-3 border-t border-border px-3 py-2" data-testid="apps-selection-footer">
            <span className="flex-1 text-sm">{t("apps.selection.selectedCount", { count: state.selectedAppIds.size, formattedCount: formatCount(state.selectedAppIds.size, locale) })}</span>
            <Button variant="destructive" size="sm" disabled={selectedDeletedCount === 0} onClick={handlers.removeSelectedDeleted}>
              <Trash2 className="h-4 w-4" aria-hidden />
              {t("apps.actions.removeSelectedDeleted", { count: selectedDeletedCount })}
            </Button>
          </div>
        )}
      </Card>
      <RemoveAppsDialog
        listed={removeListing}
        open={state.removeCandidateAppIds.length > 0}
        removing={state.removeStatus === "removing"}
        locale={locale}
        connected={connected}
        onCancel={() => send({ type: "removeDialogClosed" })}
        onConfirm={() => void page.confirmRemoval()}
      />
      <RemoveNoticeDialog error={state.removeError} skipped={state.removeSkipped} locale={locale} onClose={() => send({ type: "removeNoticeCleared" })} />
      <PolicyErrorDialog error={state.policyError} onClose={() => send({ type: "policyErrorCleared" })} />
      {state.infoApp && (
        <Suspense fallback={null}>
          <AppInfoDialog app={state.infoApp} locale={locale} open connected={connected} onOpenChange={(open) => !open && send({ type: "infoOpened", app: null })} />
        </Suspense>
      )}
    </div>
  );
}

function ListHeader({
  state,
  visible,
  onSort,
  onFlip,
  send,
}: {
  state: AppsState;
  visible: AppRecord[];
  onSort: (key: SortKey) => void;
  onFlip: () => void;
  send: ReturnType<typeof useAppsPage>["send"];
}) {
  const t = useT();
  const allSelected = visible.length > 0 && visible.every((app) => state.selectedAppIds.has(app.appId));
  const filtering = state.metadataFilter.trim() !== "";
  const DirectionIcon = state.sortDirection === "asc" ? ArrowUpNarrowWide : ArrowDownWideNarrow;
  return (
    <div className="flex items-center gap-3 border-b border-border px-3 py-2">
      <input
        type="checkbox"
        checked={allSelected}
        disabled={visible.length === 0}
        aria-label={allSelected ? t("apps.selection.deselectAll") : t("apps.selection.selectAll")}
        onChange={(event) => send({ type: "selectionSet", appIds: visible.map((app) => app.appId), selected: event.target.checked })}
      />
      <div className={cx("flex h-8 min-w-0 max-w-md flex-1 items-center gap-2 rounded-md border bg-background px-2", filtering ? "border-success ring-1 ring-success" : "border-border")}>
        <Search className={cx("h-4 w-4 shrink-0", filtering ? "text-success" : "text-muted-foreground")} aria-hidden />
        <input
          type="search"
          dir="auto"
          value={state.metadataFilter}
          aria-label={t("apps.filters.metadata")}
          placeholder={t("apps.filters.metadataPlaceholder")}
          data-highlighted={filtering}
          onChange={(event) => send({ type: "filterChanged", change: { metadataFilter: event.target.value } })}
          className="min-w-0 flex-1 bg-transparent text-sm outline-none [&::-webkit-search-cancel-button]:hidden"
        />
        {state.metadataFilter !== "" && (
          <button type="button" aria-label={t("apps.filters.clearMetadata")} className="text-muted-foreground" onClick={() => send({ type: "filterChanged", change: { metadataFilter: "" } })}>
            <X className="h-4 w-4" aria-hidden />
          </button>
        )}
      </div>
      <div className="ms-auto flex items-center gap-2">
        <Button variant="outline" size="icon" aria-label={t("apps.controls.toggleSortDirection")} title={t("apps.controls.toggleSortDirection")} data-direction={state.sortDirection} onClick={onFlip}>
          <DirectionIcon className="h-4 w-4" aria-hidden />
        </Button>
        <ChoiceSelect<SortKey> label={t("apps.controls.sortBy")} value={state.sortBy} onChange={onSort} choices={SORT_KEYS.map((key) => ({ value: key, label: t(`apps.sort.${key}`) }))} />
      </div>
    </div>
  );
}

function AppList({
  apps,
  state,
  newApps,
  connected,
  selectedDeletedCount,
  handlers,
}: {
  apps: AppRecord[];
  state: AppsState;
  newApps: ReadonlySet<number>;
  connected: boolean;
  selectedDeletedCount: number;
  handlers: RowHandlers;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({ count: apps.length, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: EXTRA_ROWS, useFlushSync: false });
  const selectionActive = state.selectedAppIds.size > 0;
  return (
    <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto" data-testid="apps-scroll" style={{ contain: "strict" }}>
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => {
          const app = apps[item.index];
          return (
            <div key={app.appId} style={{ position: "absolute", top: 0, insetInlineStart: 0, width: "100%", height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}>
              <AppRow
                app={app}
                selected={state.selectedAppIds.has(app.appId)}
                selectionActive={selectionActive}
                selectedDeletedCount={selectedDeletedCount}
                pending={state.pendingPolicyAppIds.has(app.appId)}
                isNew={newApps.has(app.appId)}
                connected={connected}
                handlers={handlers}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
