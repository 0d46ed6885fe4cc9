import { useT } from "../../i18n";
import { setGatewayMacNotifications } from "../../router/router-commands";
import { keysForEndpoint } from "../../router/router-merge";
import type { RouterStatus, RouterView } from "../../router/router-records";
import { Switch } from "../../ui/overlays";
import { RouterEndpointPanel, routerTime, type RouterRun } from "./RouterEndpointPanel";
import { RouterKeyCard } from "./RouterKeyCard";

/** A router's notification switch, its checked services and its remembered keys. */
export function RouterPanel({ router, state, busy, run }: { router: RouterView; state: RouterStatus | null; busy: boolean; run: RouterRun }) {
  const t = useT();
  const keys = Array.isArray(state?.keys) ? state.keys : [];
  const switchId = `mac-notify-${router.mac}`;
  return (
    <div className="flex flex-col gap-2" data-testid="router-panel" data-mac={router.mac}>
      {router.notifyMacChanges !== undefined && (
        <div className="flex items-center gap-3 rounded-md border border-border p-2">
          <div className="flex min-w-0 flex-1 flex-col">
            <label htmlFor={switchId} className="text-sm font-medium">{t("router.macNotifications.title")}</label>
            <span className="text-xs text-muted-foreground">{t("router.macNotifications.description")}</span>
          </div>
          <Switch
            id={switchId}
            checked={router.notifyMacChanges}
            disabled={busy}
            onCheckedChange={(enabled) => void run(() => setGatewayMacNotifications(router.mac, enabled))}
          />
        </div>
      )}
      {router.endpoints.map((endpoint) => (
        <RouterEndpointPanel
          key={endpoint.key}
          endpoint={endpoint}
          keys={keysForEndpoint(keys, endpoint)}
          active={endpoint.active === true && state?.suspended !== true}
          busy={busy}
          run={run}
        />
      ))}
      {router.keys.length > 0 && (
        <div className="flex flex-col gap-1.5">
          <span className="text-sm font-medium">{t("routers.detail.keys")}</span>
          {router.keys.map((key) => (
            <RouterKeyCard key={key.id} value={key} date={routerTime} />
          ))}
        </div>
      )}
    </div>
  );
}
