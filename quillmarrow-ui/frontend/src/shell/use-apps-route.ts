import { useCallback, useState } from "react";
import type { NavigateFunction } from "react-router";
import { pendingApprovalsStore } from "../stores/pending-approvals-store";
import { useStore } from "../stores/store";

/** What the shell hands the Apps page: the app the route asks to open, the pending count, and the page's refresh registration. */
export function useAppsRoute(historyState: unknown, navigate: NavigateFunction) {
  const pendingApprovalCount = useStore(pendingApprovalsStore).requests.length;
  const [refreshAction, setRefreshAction] = useState<(() => void) | null>(null);
  const [refreshPending, setRefreshPending] = useState(false);
  const detail = (historyState as { appDetail?: { appId?: unknown } } | null)?.appDetail?.appId;
  const detailAppId = typeof detail === "number" && Number.isFinite(detail) ? detail : null;
  const onDetailOpened = useCallback(() => {
    // the entry forgets the request, so Back and a reload do not open the dialog again
    const { appDetail: _handled, ...kept } = (window.history.state?.usr ?? {}) as Record<string, unknown>;
    navigate("/apps", { replace: true, state: kept });
  }, [navigate]);
  const onRefreshActionChange = useCallback((action: (() => void) | null) => setRefreshAction(() => action), []);
  return {
    refreshAction,
    refreshPending,
    pageProps: { detailAppId, pendingApprovalCount, onDetailOpened, onRefreshActionChange, onRefreshPendingChange: setRefreshPending },
  };
}
