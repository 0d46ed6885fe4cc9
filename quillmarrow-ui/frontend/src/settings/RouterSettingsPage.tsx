import { useEffect, useMemo, useState } from "react";
import { useT } from "../i18n";
import { checkRoutersNow, configureRouterMonitoring, setRouterDetection } from "../router/router-commands";
import { mergeRouters } from "../router/router-merge";
import type { RouterSettings } from "../router/router-records";
import { useRouterMonitor, type RouterMonitor } from "../router/use-router-monitor";
import { categoryPresentation, ROUTER_EVENT_CATEGORIES } from "../security/security-event-presentation";
import { Switch } from "../ui/overlays";
import { Button } from "../ui/primitives";
import { SettingsItem, SettingsPage, SettingsSection } from "../ui/SettingsLayout";
import { portsText, routerPortsFrom } from "./router-ports";

const currentSettings = (monitor: RouterMonitor): RouterSettings => ({
  enabled: monitor.state?.settings?.enabled === true,
  ports: Array.isArray(monitor.state?.settings?.ports) ? monitor.state.settings.ports : [],
});

function PortsEditor({ monitor, locked }: { monitor: RouterMonitor; locked: boolean }) {
  const t = useT();
  const settings = currentSettings(monitor);
  const stored = JSON.stringify(settings.ports);
  const [ssh, setSsh] = useState(() => portsText(settings.ports, "ssh"));
  const [tls, setTls] = useState(() => portsText(settings.ports, "tls"));
  // the editor starts again from the stored ports whenever they change
  useEffect(() => {
    const ports = JSON.parse(stored);
    setSsh(portsText(ports, "ssh"));
    setTls(portsText(ports, "tls"));
  }, [stored]);
  const ports = routerPortsFrom(ssh, tls);
  const field = "h-8 w-full rounded-md border border-input bg-background px-2 font-mono text-sm";
  return (
    <div className="flex flex-col gap-2 pt-2">
      <label className="flex flex-col gap-1 text-xs">
        {t("router.sshPorts")}
        <input className={field} dir="ltr" value={ssh} disabled={locked} onChange={(event) => setSsh(event.target.value)} />
      </label>
      <label className="flex flex-col gap-1 text-xs">
        {t("router.tlsPorts")}
        <input className={field} dir="ltr" value={tls} disabled={locked} onChange={(event) => setTls(event.target.value)} />
      </label>
      {ports === null && <p role="alert" className="text-xs text-destructive">{t("router.invalidPorts")}</p>}
      <div>
        <Button size="sm" disabled={locked || ports === null} onClick={() => ports && void monitor.run(() => configureRouterMonitoring({ ...settings, ports }))}>
          {t("router.save")}
        </Button>
      </div>
    </div>
  );
}

export function RouterSettingsPage({ connected, onOpenRouters }: { connected: boolean; onOpenRouters: () => void }) {
  const t = useT();
  const monitor = useRouterMonitor(connected);
  const { state } = monitor;
  const locked = !connected || monitor.busy || state === null;
  const settings = currentSettings(monitor);
  const routerCount = useMemo(() => (state ? mergeRouters(state).length : 0), [state]);
  const disabledTypes = Array.isArray(state?.disabledTypes) ? state.disabledTypes : [];
  return (
    <SettingsPage
      title={t("router.title")}
      description={t("router.monitoringDescription")}
      actions={
        <Button size="sm" variant="outline" disabled={locked || !settings.enabled} onClick={() => void monitor.run(checkRoutersNow)}>
          {t("router.checkNow")}
        </Button>
      }
    >
      <SettingsSection title={t("router.checksGroup")} description={t("router.confirmationDescription")}>
        <div className="flex flex-col gap-1 text-xs" data-testid="router-settings-status">
          {monitor.error && <p role="alert" className="text-destructive">{monitor.error}</p>}
          {state?.limitation && <p className="text-muted-foreground">{state.limitation}</p>}
          {state && (
            <p className="text-muted-foreground">{t("router.coverage", { targets: state.eligible, pending: state.pending, unconfirmed: state.unconfirmed })}</p>
          )}
          {state?.stabilizing && <p className="text-muted-foreground">{t("router.stabilizing")}</p>}
        </div>
        <SettingsItem
          title={t("router.enabled.title")}
          description={t("router.enabled.description")}
          disabled={locked}
          control={
            <Switch
              aria-label={t("router.enabled.title")}
              checked={settings.enabled}
              disabled={locked}
              onCheckedChange={(enabled) => void monitor.run(() => configureRouterMonitoring({ ...settings, enabled }))}
            />
          }
        />
        <SettingsItem title={t("router.ports.title")} description={t("router.ports.description")} disabled={locked} tone="two">
          <PortsEditor monitor={monitor} locked={locked} />
        </SettingsItem>
        <SettingsItem
          title={t("router.rememberedRouters.title")}
          description={t("router.rememberedRouters.summary")}
          control={
            <Button size="sm" variant="outline" disabled={state === null} onClick={onOpenRouters}>
              {t("router.rememberedRouters.open", { count: routerCount })}
            </Button>
          }
        />
      </SettingsSection>
      <SettingsSection title={t("router.detections")} description={t("router.detectionsDescription")}>
        {ROUTER_EVENT_CATEGORIES.map((category, i) => {
          const row = categoryPresentation(t, category);
          return (
            <SettingsItem
              key={category}
              title={row.title}
              description={row.explanation}
              disabled={locked}
              tone={i % 2 === 0 ? "one" : "two"}
              control={
                <Switch
                  aria-label={row.title}
                  checked={!disabledTypes.includes(category)}
                  disabled={locked}
                  onCheckedChange={(enabled) => void monitor.run(() => setRouterDetection(category, enabled))}
                />
              }
            />
          );
        })}
      </SettingsSection>
      <p className="text-xs text-muted-foreground">{t("router.pollingLimit")}</p>
    </SettingsPage>
  );
}
