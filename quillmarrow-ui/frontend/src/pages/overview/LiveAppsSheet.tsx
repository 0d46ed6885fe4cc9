import * as DialogPrimitive from "@radix-ui/react-dialog";
import { memo, useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { keptHistoryState } from "../../shell/routes";
import { Button } from "../../ui/primitives";
import { invoke } from "../../bridge/native-bridge";
import { AppIcon } from "../../apps/AppIcon";
import { useT } from "../../i18n";
import { appDisplayName } from "../../lib/app-identity";
import { asRecord, failureText, isRecord, num, parseJsonText, text } from "../../lib/normalise";
import { formatTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import { useWindowedRows } from "./windowed-rows";
import type { Zone } from "./ZoneTrafficCard";

export interface LiveApp {
  appId: number;
  name: string;
  path: string;
  iconToken: string;
  iconRevision: number;
  receivedBytes: number;
  sentBytes: number;
}
interface WindowTraffic {
  receivedBytes: number;
  sentBytes: number;
  apps: LiveApp[];
}

export function liveAppsRequest(bucketStart: number, zone: Zone): string {
  return JSON.stringify({
    period: "hour",
    periodStart: bucketStart,
    periodEndExclusive: bucketStart + 300,
    bucketSeconds: 300,
    bucketMode: "fixed",
    zone,
    appMode: "dual",
    appLimit: 200,
  });
}

export function readWindowTraffic(reply: unknown): WindowTraffic {
  const stats = asRecord(asRecord(parseJsonText(reply)).stats);
  const apps = (Array.isArray(stats.apps) ? stats.apps : []).filter(isRecord).map((row) => {
    const name = text(row.displayName) || text(row.name);
    return {
      appId: num(row.appId),
      name: appDisplayName(row, name),
      path: text(row.path),
      iconToken: text(row.iconToken),
      iconRevision: num(row.iconRevision),
      receivedBytes: num(row.receivedBytes),
      sentBytes: num(row.sentBytes),
    };
  });
  apps.sort((a, b) => b.receivedBytes + b.sentBytes - (a.receivedBytes + a.sentBytes));
  return { receivedBytes: num(stats.receivedBytes), sentBytes: num(stats.sentBytes), apps };
}

/** The Statistics view of the calendar hour (local time) that holds the window. */
export function statsViewForWindow(bucketStart: number, zone: Zone) {
  const start = new Date(bucketStart * 1000);
  return {
    breakdown: "apps",
    entityFilter: null,
    selection: { kind: "calendar", level: "hour", year: start.getFullYear(), month: start.getMonth() + 1, day: start.getDate(), hour: start.getHours() },
    zone,
  };
}

// Fixed row height (border included) lets the list mount only the rows in view.
const ROW_HEIGHT = 52;

const LiveAppRow = memo(function LiveAppRow({ app, index, count, top, unitsSystem, locale, unknownLabel }: {
  app: LiveApp;
  index: number;
  count: number;
  top: number;
  unitsSystem: UnitsSystem;
  locale: string;
  unknownLabel: string;
}) {
  return (
    <li
      aria-setsize={count}
      aria-posinset={index + 1}
      className="absolute inset-x-0 flex items-center gap-2 overflow-hidden border-b border-border text-sm"
      style={{ top, height: ROW_HEIGHT }}
    >
      <AppIcon iconToken={app.iconToken} revision={app.iconRevision} size="small" />
      <div className="min-w-0 flex-1">
        <div className="flex justify-between gap-2">
          <span className="truncate font-medium">{app.name || unknownLabel}</span>
          <span className="shrink-0 tabular-nums text-muted-foreground">
            {formatTraffic(app.receivedBytes, unitsSystem, locale)} / {formatTraffic(app.sentBytes, unitsSystem, locale)}
          </span>
        </div>
        <div className="truncate font-mono text-xs text-muted-foreground">{app.path}</div>
      </div>
    </li>
  );
});

function LiveAppsList({ apps, unitsSystem, locale, unknownLabel }: { apps: LiveApp[]; unitsSystem: UnitsSystem; locale: string; unknownLabel: string }) {
  const { viewport, range } = useWindowedRows<HTMLDivElement>(apps.length, ROW_HEIGHT);
  const rows = [];
  for (let index = range.start; index < range.end; index++) {
    const app = apps[index];
    rows.push(
      <LiveAppRow
        key={`${app.appId}-${index}`}
        app={app}
        index={index}
        count={apps.length}
        top={index * ROW_HEIGHT}
        unitsSystem={unitsSystem}
        locale={locale}
        unknownLabel={unknownLabel}
      />,
    );
  }
  return (
    <div ref={viewport} className="min-h-0 flex-1 overflow-y-auto" data-testid="live-apps-list">
      <ul className="relative" style={{ height: apps.length * ROW_HEIGHT }}>
        {rows}
      </ul>
    </div>
  );
}

type SheetState = { status: "loading" } | { status: "error"; error: string } | { status: "ready"; traffic: WindowTraffic };

function LiveAppsSheetView({
  zone,
  bucketStart,
  locale,
  unitsSystem,
  rtl,
  onClose,
}: {
  zone: Zone;
  bucketStart: number;
  locale: string;
  unitsSystem: UnitsSystem;
  rtl: boolean;
  onClose: () => void;
}) {
  const t = useT();
  const navigate = useNavigate();
  const [state, setState] = useState<SheetState>({ status: "loading" });
  useEffect(() => {
    let current = true;
    setState({ status: "loading" });
    invoke("get_traffic_stats", { requestJson: liveAppsRequest(bucketStart, zone) }).then(
      (reply) => current && setState({ status: "ready", traffic: readWindowTraffic(reply) }),
      (failure) => current && setState({ status: "error", error: failureText(failure) }),
    );
    return () => {
      current = false;
    };
  }, [zone, bucketStart]);
  const time = useMemo(() => new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }), [locale]);
  const range = `${time.format(new Date(bucketStart * 1000))} – ${time.format(new Date((bucketStart + 300) * 1000))}`;
  const zoneLabel = zone === "internet" ? t("stats.zone.internet") : t("stats.zone.localNetwork");
  const bytes = (value: number) => formatTraffic(value, unitsSystem, locale);
  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40" style={{ background: "rgba(0,0,0,0.4)" }} />
        <DialogPrimitive.Content
          style={{ contain: "strict" }}
          className={`fixed top-0 z-50 flex h-full w-[28rem] max-w-full flex-col gap-3 border-border bg-background p-5 shadow-lg ${rtl ? "left-0 border-e" : "right-0 border-s"}`}
          data-testid="live-apps-sheet"
        >
          <DialogPrimitive.Title className="text-lg font-semibold">{t("overview.liveApps.title", { zone: zoneLabel, range })}</DialogPrimitive.Title>
          <DialogPrimitive.Description className="text-sm text-muted-foreground">{t("overview.liveApps.description")}</DialogPrimitive.Description>
          {state.status === "loading" && <p className="text-sm">{t("overview.liveApps.loading")}</p>}
          {state.status === "error" && <p role="alert" className="text-sm text-destructive">{state.error}</p>}
          {state.status === "ready" && (
            <>
              <div className="flex gap-4 text-sm">
                <span>{t("overview.liveApps.received", { value: bytes(state.traffic.receivedBytes) })}</span>
                <span>{t("overview.liveApps.sent", { value: bytes(state.traffic.sentBytes) })}</span>
              </div>
              {state.traffic.apps.length === 0 ? (
                <p className="text-sm text-muted-foreground">{t("overview.liveApps.empty")}</p>
              ) : (
                <LiveAppsList apps={state.traffic.apps} unitsSystem={unitsSystem} locale={locale} unknownLabel={t("common.unknown")} />
              )}
            </>
          )}
          <Button
            variant="outline"
            className="self-end"
            onClick={() => {
              onClose();
              const kept = keptHistoryState(window.history.state?.usr);
              navigate("/stats", { state: { ...kept, statsView: statsViewForWindow(bucketStart, zone) } });
            }}
          >
            {t("overview.liveApps.openStats")}
          </Button>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

// Live updates re-render the page every two seconds; the sheet changes only with its window.
export const LiveAppsSheet = memo(LiveAppsSheetView);
