// Loading, reloading on the service's apps events, firewall changes and removals of the
// Applications page. Every load takes a number; only the newest one's result counts.
import { useCallback, useEffect, useMemo, useReducer, useRef } from "react";
import { getAppsList, refreshOneApp, removeDeletedApps, setAppFirewallPolicy } from "../../apps/app-commands";
import type { AppRecord } from "../../apps/app-record";
import { onStateChanged } from "../../bridge/service-events";
import type { FirewallDuration } from "../../firewall/durations";
import { setTemporaryFirewallGrant } from "../../firewall/firewall-commands";
import type { ToggleAction } from "../../firewall/FirewallActionToggle";
import { isFirewallEditable } from "../../lib/app-identity";
import { failureText } from "../../lib/normalise";
import { countApps, readStoredSort, visibleApps, writeStoredSort, type SortChoice } from "./apps-model";
import { appsReducer, initialAppsState, type AppsAction } from "./apps-state";

const RELOAD_DELAY_MS = 200;
const RELOAD_KEYS = ["metadata", "firewall", "list"];

export interface AppsPageInputs {
  locale: string;
  detailAppId?: number | null;
  onDetailOpened?: () => void;
  onRefreshActionChange?: (action: (() => void) | null) => void;
  onRefreshPendingChange?: (pending: boolean) => void;
}

export function useAppsPage({ locale, detailAppId, onDetailOpened, onRefreshActionChange, onRefreshPendingChange }: AppsPageInputs) {
  const [state, dispatch] = useReducer(appsReducer, undefined, () => initialAppsState(readStoredSort()));
  const loadCounter = useRef(0);
  const stateRef = useRef(state);
  stateRef.current = state;

  const load = useCallback(async () => {
    const mine = ++loadCounter.current;
    dispatch({ type: "loadStarted" });
    try {
      const { apps } = await getAppsList(5000);
      if (mine === loadCounter.current) dispatch({ type: "loadSucceeded", apps });
    } catch (failure) {
      if (mine === loadCounter.current) dispatch({ type: "loadFailed", error: failureText(failure) });
    }
  }, []);

  useEffect(() => {
    void load();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const off = onStateChanged((change) => {
      if (change.domain !== "apps" || timer) return;
      if (change.keys.length > 0 && !change.keys.some((key) => RELOAD_KEYS.includes(key))) return;
      timer = setTimeout(() => {
        timer = null;
        void load();
      }, RELOAD_DELAY_MS);
    });
    return () => {
      off();
      if (timer) clearTimeout(timer);
      // a reply that arrives after the page went away is dropped
      loadCounter.current++;
    };
  }, [load]);

  const refreshAction = useCallback(() => void load(), [load]);
  useEffect(() => {
    onRefreshActionChange?.(refreshAction);
    return () => onRefreshActionChange?.(null);
  }, [onRefreshActionChange, refreshAction]);
  const loadingFirst = state.status === "loading";
  useEffect(() => {
    onRefreshPendingChange?.(loadingFirst);
  }, [onRefreshPendingChange, loadingFirst]);
  useEffect(() => () => onRefreshPendingChange?.(false), [onRefreshPendingChange]);

  const handledDetail = useRef<number | null>(null);
  useEffect(() => {
    if (detailAppId === undefined || detailAppId === null) {
      handledDetail.current = null;
      return;
    }
    if (state.status !== "ready" || handledDetail.current === detailAppId) return;
    handledDetail.current = detailAppId;
    const app = state.apps.find((item) => item.appId === detailAppId);
    if (app) dispatch({ type: "infoOpened", app });
    onDetailOpened?.();
  }, [detailAppId, state.status, state.apps, onDetailOpened]);

  const sort: SortChoice = useMemo(() => ({ sortBy: state.sortBy, sortDirection: state.sortDirection }), [state.sortBy, state.sortDirection]);
  const firstSort = useRef(true);
  useEffect(() => {
    if (firstSort.current) {
      firstSort.current = false;
      return;
    }
    writeStoredSort(sort);
  }, [sort]);

  const filters = useMemo(
    () => ({
      existenceFilter: state.existenceFilter,
      policyFilter: state.policyFilter,
      signatureFilter: state.signatureFilter,
      appTypeFilter: state.appTypeFilter,
      metadataFilter: state.metadataFilter,
    }),
    [state.existenceFilter, state.policyFilter, state.signatureFilter, state.appTypeFilter, state.metadataFilter],
  );
  const visible = useMemo(() => visibleApps(state.apps, filters, sort, locale), [state.apps, filters, sort, locale]);
  const counts = useMemo(() => countApps(state.apps), [state.apps]);

  const runPolicyChange = useCallback(async (app: AppRecord, change: () => Promise<AppRecord>) => {
    if (!isFirewallEditable(app)) return;
    dispatch({ type: "policyUpdateStarted", appId: app.appId });
    try {
      dispatch({ type: "policyUpdateSucceeded", appId: app.appId, record: await change() });
    } catch (failure) {
      dispatch({ type: "policyUpdateFailed", appId: app.appId, error: failureText(failure) });
    }
  }, []);

  const setAction = useCallback(
    (app: AppRecord, action: ToggleAction) => void runPolicyChange(app, () => setAppFirewallPolicy(app.appId, { incoming: action, outgoing: action })),
    [runPolicyChange],
  );

  const grant = useCallback(
    (app: AppRecord, duration: FirewallDuration) => {
      const identity = app.appIdentityId ?? 0;
      if (!(identity > 0)) return;
      void runPolicyChange(app, async () => {
        await setTemporaryFirewallGrant(identity, duration);
        return refreshOneApp(app.appId);
      });
    },
    [runPolicyChange],
  );

  const confirmRemoval = useCallback(async () => {
    const candidates = stateRef.current.removeCandidateAppIds;
    if (stateRef.current.removeStatus === "removing" || candidates.length === 0) return;
    dispatch({ type: "removeStarted" });
    try {
      dispatch({ type: "removeSucceeded", result: await removeDeletedApps(candidates) });
    } catch (failure) {
      dispatch({ type: "removeFailed", error: failureText(failure) });
    }
  }, []);

  const send = useCallback((action: AppsAction) => dispatch(action), []);
  return { state, visible, counts, sort, load, send, setAction, grant, confirmRemoval };
}
