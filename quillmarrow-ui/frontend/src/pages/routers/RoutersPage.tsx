import * as AlertDialogPrimitive from "@radix-ui/react-alert-dialog";
import * as Checkbox from "@radix-ui/react-checkbox";
import { Check, Router, Trash2 } from "lucide-react";
import { useMemo, useState } from "react";
import { useT } from "../../i18n";
import { languageDirection } from "../../languages";
import { i18n } from "../../i18n";
import { dateTimeFormat } from "../../lib/date-format";
import { forgetRouter } from "../../router/router-commands";
import { liveRoutersAmong, mergeRouters, routerLastActivity } from "../../router/router-merge";
import type { RouterView } from "../../router/router-records";
import { useRouterMonitor } from "../../router/use-router-monitor";
import { AlertDescription, AlertDialog, AlertTitle } from "../../ui/overlays";
import { Badge, Button } from "../../ui/primitives";
import { SearchField } from "../../ui/SearchField";
import { DeviceDetailsDialogLoader } from "../devices/DeviceDetailsLink";
import { RouterSheet } from "./RouterSheet";
import { isForgettable, routerLabel, routerMatches } from "./routers-page-model";

const CHECK = "flex h-4 w-4 shrink-0 items-center justify-center rounded border border-border data-[state=checked]:bg-primary-solid data-[state=checked]:text-primary-solid-foreground disabled:opacity-50";

function Tick({ checked, onChange, label, disabled = false }: { checked: boolean; onChange: (checked: boolean) => void; label: string; disabled?: boolean }) {
  return (
    <Checkbox.Root checked={checked} disabled={disabled} aria-label={label} onCheckedChange={(value) => onChange(value === true)} className={CHECK}>
      <Checkbox.Indicator>
        <Check className="h-3 w-3" aria-hidden />
      </Checkbox.Indicator>
    </Checkbox.Root>
  );
}

export default function RoutersPage({ connected, locale }: { connected: boolean; locale: string }) {
  const t = useT();
  const monitor = useRouterMonitor(connected);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string[]>([]);
  const [openMac, setOpenMac] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ macs: string[]; live: RouterView[] } | null>(null);
  const routers = useMemo(() => (monitor.state ? mergeRouters(monitor.state) : []), [monitor.state]);
  const listed = routers.filter((router) => routerMatches(router, search));
  const forgettable = routers.filter((router) => selected.includes(router.mac) && isForgettable(router)).map((router) => router.mac);
  const allListedSelected = listed.length > 0 && listed.every((router) => selected.includes(router.mac));
  const openRouter = routers.find((router) => router.mac === openMac) ?? null;
  const busy = monitor.busy;
  const time = (seconds: number) => (seconds > 0 ? dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(seconds * 1000) : "—");

  const forgetNow = (macs: string[]) =>
    void monitor.run(async () => {
      try {
        for (const mac of macs) await forgetRouter(mac);
      } finally {
        setSelected([]);
      }
    });
  const startForget = (macs: string[]) => {
    const live = liveRoutersAmong(routers, macs);
    if (live.length === 0) forgetNow(macs);
    else setConfirm({ macs, live });
  };
  const toggle = (mac: string, on: boolean) => setSelected((current) => (on ? [...current, mac] : current.filter((m) => m !== mac)));

  let body;
  if (monitor.state && routers.length === 0) {
    body = (
      <p className="text-sm text-muted-foreground" data-testid="routers-empty">
        {monitor.state.settings?.enabled ? t("routers.noGateways") : t("routers.noGatewaysChecksOff")}
      </p>
    );
  } else if (monitor.state) {
    body = (
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto rounded-lg border border-border bg-card" data-testid="routers-list">
        <div className="flex items-center gap-3 border-b border-border px-3 py-2 text-sm">
          <Tick
            checked={allListedSelected}
            disabled={listed.length === 0}
            label={t("routers.selectAll")}
            onChange={(on) => setSelected(on ? listed.map((router) => router.mac) : [])}
          />
          <span className="text-muted-foreground">{t("routers.count", { count: listed.length })}</span>
        </div>
        {listed.map((router) => (
          <div key={router.mac} className="flex items-center gap-3 border-b border-border px-3 py-2" data-testid="router-row" data-mac={router.mac}>
            <Tick checked={selected.includes(router.mac)} label={routerLabel(router)} onChange={(on) => toggle(router.mac, on)} />
            <button type="button" className="flex min-w-0 flex-1 items-center gap-3 text-start" onClick={() => setOpenMac(router.mac)}>
              <Router className="h-5 w-5 shrink-0 text-sky-600" aria-hidden />
              <span className="flex min-w-0 flex-1 flex-col">
                <span className="flex items-center gap-2 text-sm font-medium">
                  <span className="truncate">{router.name || t("router.unnamedRouter")}</span>
                  {router.live ? <Badge tone="success">{t("routers.connectedNow")}</Badge> : <Badge tone="secondary">{t("router.notConnected")}</Badge>}
                </span>
                <span className="truncate text-xs text-muted-foreground">
                  <span className="font-mono" dir="ltr">{[router.mac, router.addresses.join(", ")].filter(Boolean).join(" · ")}</span>
                </span>
                <span className="text-xs text-muted-foreground">{t("routers.keysSummary", { count: router.keys.length, time: time(routerLastActivity(router)) })}</span>
              </span>
            </button>
          </div>
        ))}
      </div>
    );
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4" data-testid="routers-page">
      {monitor.error && <p className="text-sm text-destructive" role="alert" data-testid="routers-error">{monitor.error}</p>}
      {monitor.state?.limitation && <p className="text-sm text-muted-foreground">{monitor.state.limitation}</p>}
      <div className="flex flex-wrap items-center gap-3">
        <SearchField value={search} onChange={setSearch} label={t("routers.search.label")} placeholder={t("routers.search.placeholder")} clearLabel={t("routers.search.clear")} />
        <Button className="ms-auto" variant="destructive" size="sm" disabled={!connected || busy || forgettable.length === 0} onClick={() => startForget(forgettable)}>
          <Trash2 className="h-4 w-4" aria-hidden />
          {t("routers.forgetSelected", { count: forgettable.length })}
        </Button>
      </div>
      {body}
      {openRouter && openRouter.deviceId > 0 && (
        <DeviceDetailsDialogLoader deviceId={openRouter.deviceId} mac={openRouter.mac} open onOpenChange={(open) => !open && setOpenMac(null)} />
      )}
      {openRouter && openRouter.deviceId <= 0 && (
        <RouterSheet
          router={openRouter}
          state={monitor.state}
          busy={busy || !connected}
          run={monitor.run}
          rtl={languageDirection(i18n.language ?? "en") === "rtl"}
          onClose={() => setOpenMac(null)}
          onForget={(mac) => startForget([mac])}
        />
      )}
      <AlertDialog open={confirm !== null} onOpenChange={(open) => !open && setConfirm(null)}>
        <AlertTitle>{t("routers.confirm.title")}</AlertTitle>
        <AlertDescription>{t("routers.confirm.description", { routers: (confirm?.live ?? []).map(routerLabel).join(", ") })}</AlertDescription>
        <div className="mt-4 flex justify-end gap-2">
          <AlertDialogPrimitive.Cancel asChild>
            <Button variant="outline">{t("common.cancel")}</Button>
          </AlertDialogPrimitive.Cancel>
          <Button
            variant="destructive"
            disabled={busy}
            onClick={() => {
              const macs = confirm?.macs ?? [];
              setConfirm(null);
              forgetNow(macs);
            }}
          >
            {t("routers.confirm.action")}
          </Button>
        </div>
      </AlertDialog>
    </div>
  );
}
