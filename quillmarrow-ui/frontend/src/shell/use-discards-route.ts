import { useCallback, useMemo, useRef } from "react";
import type { NavigateFunction } from "react-router";
import { readDiscardEvidence, readDiscardsView, type DiscardsView } from "../pages/discards/discard-view";
import { keptHistoryState } from "./routes";

/** The blocked-activity page's view and evidence from the history entry, and its ways to change them. */
export function useDiscardsRoute(state: unknown, navigate: NavigateFunction) {
  const stateRef = useRef(state);
  stateRef.current = state;
  const record = (state ?? {}) as { discardsView?: unknown; discardEvidence?: unknown };
  const viewKey = JSON.stringify(record.discardsView ?? null);
  const evidenceKey = JSON.stringify(record.discardEvidence ?? null);
  const view = useMemo(() => readDiscardsView(record.discardsView), [viewKey]);
  const evidence = useMemo(() => readDiscardEvidence(record.discardEvidence), [evidenceKey]);
  const onViewChange = useCallback(
    (next: DiscardsView) => navigate("/discards", { state: { ...keptHistoryState(stateRef.current), discardsView: next } }),
    [navigate],
  );
  const onClearEvidence = useCallback(() => {
    const { discardEvidence: _cleared, ...rest } = (stateRef.current ?? {}) as Record<string, unknown>;
    navigate("/discards", { replace: true, state: rest });
  }, [navigate]);
  const onOpenApp = useCallback(
    (appId: number) => navigate("/apps", { state: { ...keptHistoryState(stateRef.current), appDetail: { appId } } }),
    [navigate],
  );
  return { view, evidence, onViewChange, onClearEvidence, onOpenApp };
}
