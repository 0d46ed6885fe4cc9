// The statistics view state the shell keeps for the Statistics and Traffic details
// pages: the view in the navigation history, the loaded statistics and counts, and
// the navigation through periods, drill-downs and entity filters.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { onStateChanged, type StateChange } from "../bridge/service-events";
import { asRecord, failureText } from "../lib/normalise";
import {
  BREAKDOWN_COUNT_KINDS,
  DEFAULT_STATS_VIEW,
  drillDownSelection,
  entityFilterToRequest,
  hasBreakdownCounts,
  isDefaultView,
  periodValueToSelection,
  replyPeriodRange,
  sanitizeStatsView,
  selectionsEqual,
  selectionToPeriodRange,
  selectionToPeriodValue,
  type BreakdownCounts,
  type CnnIdentityReportState,
  type StatsBreakdown,
  type StatsEntityFilter,
  type StatsPeriodRange,
  type StatsSelection,
  type StatsView,
  type StatsZone,
  type TrafficStatsReply,
} from "../stats/statsModel";
import { getBreakdownCount, getTrafficStats, refreshAppMetadata as sendRefreshAppMetadata } from "../stats/stats-requests";
import { keptHistoryState } from "./routes";

export type ChartMode = "dual" | "received" | "sent" | "total" | "stacked" | "multi";
export type BreakdownValueMode = "dual" | "received" | "sent" | "total";

interface ClearAnchor {
  depth: number;
  view: StatsView;
}
interface NavigateOptions {
  depth?: number;
  replace?: boolean;
  clearAnchor?: ClearAnchor;
}

const EVENT_DELAY_MS = 250;
const BACK_CHECK_MS = 100;

const requestKeyOf = (view: StatsView) =>
  JSON.stringify({ filter: view.entityFilter ? entityFilterToRequest(view.entityFilter) : null, selection: view.selection, zone: view.zone });

/** The router numbers its entries; 0 has nothing before it. */
const historyIndex = () => (window.history.state as { idx?: number } | null)?.idx ?? 0;

function readDepthEntry(state: unknown): { depth: number; clearAnchor?: ClearAnchor } {
  const entry = asRecord(asRecord(asRecord(state).viewHistory).stats);
  const depth = typeof entry.depth === "number" && Number.isInteger(entry.depth) && entry.depth > 0 ? entry.depth : 0;
  const anchor = asRecord(entry.clearAnchor);
  if (typeof anchor.depth === "number" && Number.isInteger(anchor.depth) && anchor.depth >= 0 && anchor.view !== undefined) {
    return { depth, clearAnchor: { depth: anchor.depth, view: sanitizeStatsView(anchor.view) } };
  }
  return { depth };
}

const wantsReload = (change: StateChange) =>
  (change.domain === "apps" && (change.keys.length === 0 || change.keys.includes("metadata"))) ||
  (change.domain === "stats" && (change.keys.length === 0 || change.keys.includes("connectionHistoryEnabled")));

export function useStatsState(connected: boolean) {
  const location = useLocation();
  const navigate = useNavigate();
  const onStatsRoute = location.pathname === "/stats";
  const shown = onStatsRoute || location.pathname === "/cnn-identity";

  const viewJson = JSON.stringify(sanitizeStatsView(asRecord(location.state).statsView));
  const view = useMemo(() => JSON.parse(viewJson) as StatsView, [viewJson]);
  const { depth, clearAnchor } = readDepthEntry(location.state);
  const requestKey = requestKeyOf(view);

  const [chartMode, onChartModeChange] = useState<ChartMode>("dual");
  const [breakdownValueMode, onBreakdownValueModeChange] = useState<BreakdownValueMode>("dual");
  const [stats, setStats] = useState<TrafficStatsReply | null>(null);
  const [statsDataSelection, setStatsDataSelection] = useState<StatsSelection>(DEFAULT_STATS_VIEW.selection);
  const [loadedKey, setLoadedKey] = useState("");
  const [statsPending, setStatsPending] = useState(false);
  const [statsError, setStatsError] = useState("");
  const [cnnBreakdownCounts, setCnnBreakdownCounts] = useState<BreakdownCounts>({});
  const [metadataRefreshPending, setMetadataRefreshPending] = useState(false);

  const loadNumber = useRef(0);
  const countNumber = useRef(0);
  const latest = useRef({ view, depth, clearAnchor, state: location.state as unknown, location });
  latest.current = { view, depth, clearAnchor, state: location.state, location };
  const pendingRestore = useRef<ClearAnchor | null>(null);

  const loadCounts = useCallback(async (range: StatsPeriodRange, zone: StatsZone, filter: StatsEntityFilter | null) => {
    const mine = ++countNumber.current;
    try {
      const counts = await Promise.all(BREAKDOWN_COUNT_KINDS.map((kind) => getBreakdownCount(kind, range, zone, filter)));
      if (mine !== countNumber.current) return;
      const map: BreakdownCounts = {};
      BREAKDOWN_COUNT_KINDS.forEach((kind, i) => (map[kind] = counts[i]));
      setCnnBreakdownCounts(map);
    } catch {
      if (mine === countNumber.current) setCnnBreakdownCounts({});
    }
  }, []);

  const loadTrafficStats = useCallback(async () => {
    const mine = ++loadNumber.current;
    const current = () => mine === loadNumber.current;
    const { selection, zone, entityFilter } = latest.current.view;
    const key = requestKeyOf(latest.current.view);
    setStatsPending(true);
    setStatsError("");
    try {
      const range = selectionToPeriodRange(selection);
      const reply = await getTrafficStats(range, zone, entityFilter);
      if (!current()) return;
      setStats(reply);
      setStatsDataSelection(selection);
      setLoadedKey(key);
      if (!hasBreakdownCounts(reply.breakdownCounts)) void loadCounts(replyPeriodRange(reply, range), zone, entityFilter);
    } catch (failure) {
      if (current()) setStatsError(failureText(failure));
    } finally {
      if (current()) setStatsPending(false);
    }
  }, [loadCounts]);

  useEffect(() => {
    if (shown && connected) void loadTrafficStats();
  }, [shown, connected, requestKey, loadTrafficStats]);

  useEffect(() => {
    if (!shown || !connected) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stop = onStateChanged((change) => {
      if (!wantsReload(change) || timer) return;
      timer = setTimeout(() => {
        timer = null;
        void loadTrafficStats();
      }, EVENT_DELAY_MS);
    });
    return () => {
      stop();
      if (timer) clearTimeout(timer);
    };
  }, [shown, connected, loadTrafficStats]);

  const refreshAppMetadata = useCallback(async () => {
    setMetadataRefreshPending(true);
    setStatsError("");
    try {
      await sendRefreshAppMetadata();
      await loadTrafficStats();
    } catch (failure) {
      setStatsError(failureText(failure));
    } finally {
      setMetadataRefreshPending(false);
    }
  }, [loadTrafficStats]);

  const navigateStats = useCallback(
    (next: StatsView, options: NavigateOptions = {}) => {
      const { depth: currentDepth, clearAnchor: currentAnchor, state } = latest.current;
      const nextDepth = options.depth ?? (options.replace ? currentDepth : currentDepth + 1);
      const anchor = "clearAnchor" in options ? options.clearAnchor : options.depth === undefined && !options.replace ? currentAnchor : undefined;
      const kept = keptHistoryState(state);
      const entry = anchor ? { depth: nextDepth, clearAnchor: anchor } : { depth: nextDepth };
      navigate("/stats", {
        replace: options.replace === true,
        state: { ...kept, statsView: next, viewHistory: { ...asRecord(kept.viewHistory), stats: entry } },
      });
    },
    [navigate],
  );

  const changeSelection = useCallback(
    (selection: StatsSelection | null) => {
      const current = latest.current.view;
      if (!selection || selectionsEqual(selection, current.selection)) return;
      navigateStats({ ...current, selection });
    },
    [navigateStats],
  );
  const onStatsPeriodChange = useCallback((value: string) => changeSelection(periodValueToSelection(value)), [changeSelection]);
  const onStatsBucketClick = useCallback(
    (bucketStart: number) => changeSelection(drillDownSelection(latest.current.view.selection, bucketStart)),
    [changeSelection],
  );
  const onBreadcrumbNavigate = changeSelection;
  const onBreakdownModeChange = useCallback(
    (breakdown: StatsBreakdown) => {
      const current = latest.current.view;
      if (breakdown !== current.breakdown) navigateStats({ ...current, breakdown });
    },
    [navigateStats],
  );
  const onZoneChange = useCallback(
    (zone: StatsZone) => {
      const current = latest.current.view;
      if (zone !== current.zone) navigateStats({ ...current, zone });
    },
    [navigateStats],
  );

  const onStatsEntityFilterChange = useCallback(
    (filter: StatsEntityFilter | null) => {
      const { view: current, depth: currentDepth, clearAnchor: anchor } = latest.current;
      if (filter) {
        navigateStats({ ...current, entityFilter: filter }, { clearAnchor: anchor ?? { depth: currentDepth, view: current } });
        return;
      }
      if (anchor && currentDepth > anchor.depth && historyIndex() > 0) {
        pendingRestore.current = { depth: anchor.depth, view: { ...anchor.view, entityFilter: null } };
        navigate(-(currentDepth - anchor.depth));
        return;
      }
      navigateStats({ ...current, entityFilter: null }, { replace: true, clearAnchor: undefined });
    },
    [navigate, navigateStats],
  );

  // Back on /stats at the anchor's depth after clearing a filter: show the anchor's view there.
  useEffect(() => {
    const restore = pendingRestore.current;
    if (!restore || !onStatsRoute || depth !== restore.depth) return;
    pendingRestore.current = null;
    navigateStats(restore.view, { depth: restore.depth, clearAnchor: undefined });
  }, [onStatsRoute, depth, location.key, navigateStats]);

  const resetStatsView = useCallback(() => navigateStats(DEFAULT_STATS_VIEW, { depth: 0, replace: true, clearAnchor: undefined }), [navigateStats]);
  const statsBackOffered = onStatsRoute && (depth > 0 || !isDefaultView(view));
  const statsBack = useCallback(() => {
    const { depth: currentDepth, location: before } = latest.current;
    if (currentDepth > 0 && historyIndex() > 0 && window.history.length > 1) {
      const index = historyIndex();
      navigate(-1);
      setTimeout(() => {
        const now = latest.current.location;
        if (now.pathname === before.pathname && now.key === before.key && historyIndex() === index) resetStatsView();
      }, BACK_CHECK_MS);
      return;
    }
    resetStatsView();
  }, [navigate, resetStatsView]);

  const openCnnIdentityReport = useCallback(
    (report: CnnIdentityReportState) => navigate("/cnn-identity", { state: { ...keptHistoryState(latest.current.state), cnnIdentity: report } }),
    [navigate],
  );

  return {
    statsView: view,
    statsDepth: depth,
    statsSelection: view.selection,
    zoneFilter: view.zone,
    statsEntityFilter: view.entityFilter,
    breakdownMode: view.breakdown,
    chartMode,
    breakdownValueMode,
    stats,
    statsDataSelection,
    statsPending,
    statsError,
    cnnBreakdownCounts,
    metadataRefreshPending,
    statsContentPending: statsPending && (stats === null || loadedKey !== requestKey),
    statsPeriod: selectionToPeriodValue(view.selection),
    loadTrafficStats,
    refreshAppMetadata,
    onMetadataRefresh: refreshAppMetadata,
    openCnnIdentityReport,
    onStatsPeriodChange,
    onStatsBucketClick,
    onBreadcrumbNavigate,
    onStatsEntityFilterChange,
    onBreakdownModeChange,
    onBreakdownValueModeChange,
    onChartModeChange,
    onZoneChange,
    statsBackOffered,
    statsBack,
  };
}

export type StatsState = ReturnType<typeof useStatsState>;
