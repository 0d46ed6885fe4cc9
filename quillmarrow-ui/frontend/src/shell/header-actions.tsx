import { ArrowLeft, ChevronsDownUp, ChevronsUpDown, RefreshCw } from "lucide-react";
import { useT } from "../i18n";
import { pendingApprovalsStore } from "../stores/pending-approvals-store";
import { useStore } from "../stores/store";
import { Button } from "../ui/primitives";
import { SegmentedChoice } from "../ui/SegmentedChoice";

/** The Apps / Pending requests switch with its refresh button. */
export function AppsViewSwitch({
  onPending,
  connected,
  navigateTo,
  appsRefresh,
  appsRefreshPending = false,
}: {
  onPending: boolean;
  connected: boolean;
  navigateTo: (path: string) => void;
  appsRefresh?: (() => void) | null;
  appsRefreshPending?: boolean;
}) {
  const t = useT();
  const pendingCount = useStore(pendingApprovalsStore).requests.length;
  return (
    <div className="flex items-center gap-2">
      <SegmentedChoice
        label={t("apps.tabs.label")}
        value={onPending ? "pending" : "apps"}
        options={[
          { value: "apps", label: t("apps.tabs.apps") },
          { value: "pending", label: t("apps.tabs.pending"), count: pendingCount, tone: pendingCount > 0 ? "destructive" : undefined },
        ]}
        onChange={(choice) => navigateTo(choice === "pending" ? "/pending" : "/apps")}
      />
      <Button
        variant="ghost"
        size="icon"
        aria-label={t("apps.refresh")}
        title={t("apps.refresh")}
        disabled={!connected || (!onPending && (!appsRefresh || appsRefreshPending))}
        onClick={() => (onPending ? void pendingApprovalsStore.refresh() : appsRefresh?.())}
      >
        <RefreshCw className={appsRefreshPending && !onPending ? "h-4 w-4 animate-spin" : "h-4 w-4"} aria-hidden />
      </Button>
    </div>
  );
}

export function SecurityHeaderToggle({ collapsed, onChange }: { collapsed: boolean; onChange: (collapsed: boolean) => void }) {
  const t = useT();
  const label = collapsed ? t("security.header.expand") : t("security.header.collapse");
  return (
    <Button variant="ghost" size="icon" title={label} aria-label={label} onClick={() => onChange(!collapsed)}>
      {collapsed ? <ChevronsUpDown className="h-4 w-4" /> : <ChevronsDownUp className="h-4 w-4" />}
    </Button>
  );
}

export function BackButton({ onBack }: { onBack: () => void }) {
  const t = useT();
  return (
    <Button variant="ghost" size="sm" onClick={onBack}>
      <ArrowLeft className="h-4 w-4 rtl:-scale-x-100" aria-hidden />
      {t("common.back")}
    </Button>
  );
}
