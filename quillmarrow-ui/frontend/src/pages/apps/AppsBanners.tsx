import { ArrowRight, ShieldX } from "lucide-react";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import { newAppsStore } from "../../stores/new-apps-store";
import { useStore } from "../../stores/store";
import { Button } from "../../ui/primitives";

export function NewAppsBanner({ locale, connected }: { locale: string; connected: boolean }) {
  const t = useT();
  const store = useStore(newAppsStore);
  if (store.appIds.size === 0) return null;
  return (
    <>
      <div role="status" data-testid="new-apps-banner" className="flex items-center gap-3 rounded-lg border border-success bg-card p-3 tint-success">
        <div className="min-w-0 flex-1">
          <div className="font-medium text-success">{t("apps.newAlert.title", { formattedCount: formatCount(store.appIds.size, locale) })}</div>
          <div className="text-sm text-muted-foreground">{t("apps.newAlert.description")}</div>
        </div>
        <Button variant="success" size="sm" disabled={!connected || store.approving} onClick={() => void newAppsStore.approve(store.appIds)}>
          {store.approving ? t("apps.newAlert.approving") : t("apps.newAlert.approve")}
        </Button>
      </div>
      {store.error && (
        <div role="alert" className="rounded-lg border border-destructive p-3 text-sm text-destructive tint-destructive">
          {store.error}
        </div>
      )}
    </>
  );
}

export function PendingBanner({ count, locale, onOpenPending }: { count: number; locale: string; onOpenPending?: () => void }) {
  const t = useT();
  if (!(count > 0)) return null;
  return (
    <div data-testid="pending-banner" className="flex items-center gap-3 rounded-lg border border-warning bg-card p-3 tint-warning">
      <ShieldX className="h-5 w-5 shrink-0 text-warning" aria-hidden />
      <div className="min-w-0 flex-1">
        <div className="font-medium">{t("apps.pendingAlert.title")}</div>
        <div className="text-sm text-muted-foreground">{t("apps.pendingAlert.description")}</div>
      </div>
      <Button variant="outline" size="sm" disabled={!onOpenPending} onClick={onOpenPending}>
        {t("apps.pendingAlert.action", { formattedCount: formatCount(count, locale) })}
        <ArrowRight className="h-4 w-4 rtl:-scale-x-100" aria-hidden />
      </Button>
    </div>
  );
}
