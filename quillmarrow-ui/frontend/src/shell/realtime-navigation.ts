import { useMemo, useRef } from "react";
import { useLocation, useNavigate } from "react-router";
import type { DrawerTransition, RealtimeAppView } from "../pages/realtime/realtime-view";
import { keptHistoryState } from "./routes";

export interface RealtimeNavigation {
  openRealtimeConnections: (view: RealtimeAppView, transition?: DrawerTransition) => void;
  closeRealtimeDrawer: () => void;
  returnToRealtimeApps: () => void;
}

const stateRecord = (state: unknown): Record<string, unknown> => (state !== null && typeof state === "object" ? { ...(state as Record<string, unknown>) } : {});

/** The Realtime page's history moves: its views and open panels live in the entries' states. */
export function useRealtimeNavigation(): RealtimeNavigation {
  const navigate = useNavigate();
  const location = useLocation();
  const current = useRef(location);
  current.current = location;
  return useMemo(
    () => ({
      openRealtimeConnections(view, transition) {
        const { pathname, state } = current.current;
        if (transition) navigate(pathname, { replace: true, state: { ...stateRecord(state), realtimeDrawer: transition.parent } });
        const next: Record<string, unknown> = { ...keptHistoryState(state), realtimeApp: view };
        if (transition) next.realtimeDrawer = transition.selection;
        navigate("/realtime", { state: next });
      },
      closeRealtimeDrawer() {
        const { pathname, state } = current.current;
        const next = stateRecord(state);
        delete next.realtimeDrawer;
        navigate(pathname, { replace: true, state: next });
      },
      returnToRealtimeApps() {
        // the router numbers its entries; index 0 has nothing to go back to
        const index = (window.history.state as { idx?: number } | null)?.idx ?? 0;
        if (index > 0) navigate(-1);
        else navigate("/realtime", { replace: true, state: keptHistoryState(current.current.state) });
      },
    }),
    [navigate],
  );
}
