import { useT } from "../../i18n";
import { mergeRouters } from "../../router/router-merge";
import { useRouterMonitor } from "../../router/use-router-monitor";
import { RouterPanel } from "../routers/RouterPanel";

/** The router monitoring of one device, polled while its dialog is open. */
export function DeviceRouterSection({ deviceId, open }: { deviceId: number; open: boolean }) {
  const t = useT();
  const monitor = useRouterMonitor(open);
  const routers = monitor.state ? mergeRouters(monitor.state).filter((router) => router.deviceId === deviceId) : [];
  const checked = routers.some((router) => router.endpoints.length > 0);
  return (
    <section className="flex flex-col gap-2 border-t border-border pt-3" data-testid="device-router-section">
      <h3 className="text-sm font-semibold">{t("router.title")}</h3>
      {monitor.error && <p className="text-sm text-destructive" role="alert">{monitor.error}</p>}
      {monitor.state?.limitation && <p className="text-xs text-muted-foreground">{monitor.state.limitation}</p>}
      {!checked && <p className="text-sm text-muted-foreground">{t("router.deviceNotMonitored")}</p>}
      {routers.map((router) => (
        <RouterPanel key={router.mac} router={router} state={monitor.state} busy={monitor.busy} run={monitor.run} />
      ))}
    </section>
  );
}
