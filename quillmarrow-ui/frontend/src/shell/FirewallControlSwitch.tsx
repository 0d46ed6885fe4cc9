import { Info } from "lucide-react";
import { useEffect } from "react";
import { useT } from "../i18n";
import { firewallApprovalsStore } from "../stores/firewall-approvals-store";
import { useStore } from "../stores/store";
import { InfoHoverCard, Switch, Tip } from "../ui/overlays";

export function FirewallControlSwitch({ collapsed, connected }: { collapsed: boolean; connected: boolean }) {
  const t = useT();
  const store = useStore(firewallApprovalsStore);
  useEffect(() => {
    if (connected) void firewallApprovalsStore.refresh();
  }, [connected]);
  const loaded = store.revision > 0;
  const checking = store.status === "idle" || store.status === "loading";
  let tooltip: string;
  if (!connected) tooltip = t("firewallControl.disconnected");
  else if (store.error) tooltip = store.error;
  else if (!loaded || checking) tooltip = t("firewallControl.loading");
  else tooltip = store.enabled ? t("firewallControl.disable") : t("firewallControl.enable");
  return (
    <div className="flex items-center gap-2 px-3 py-1.5">
      <Tip label={tooltip} side="right">
        <span>
          <Switch
            aria-label={t("firewallControl.label")}
            data-testid="firewall-switch"
            checked={loaded && store.enabled}
            disabled={!connected || !loaded || checking}
            aria-invalid={store.error ? true : undefined}
            onCheckedChange={(enabled) => void firewallApprovalsStore.update({ enabled })}
          />
        </span>
      </Tip>
      {!collapsed && (
        <>
          <span className="flex-1 text-sm">{t("firewallControl.label")}</span>
          <InfoHoverCard
            trigger={
              <button type="button" aria-label={t("firewallControl.information")} className="text-muted-foreground">
                <Info className="h-4 w-4" />
              </button>
            }
          >
            {t("firewallControl.information")}
          </InfoHoverCard>
        </>
      )}
    </div>
  );
}
