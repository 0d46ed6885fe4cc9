import * as DialogPrimitive from "@radix-ui/react-dialog";
import { memo, useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { keptHistoryState } from "../../shell/routes";
import { Button } from "../../ui/primitives";
import { invoke } from "../../bridge/native-bridge";
import { AppIcon } from "../../apps/AppIcon";
import { useT } from "../../i18n";
import { appDisplayName } from "../../lib/app-identity";
import { asRecord, failureText, isRecord, num, parseJsonText, text } from "../../lib/normalise";
import { formatTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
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

// Rows off screen skip style and layout work; a thousand rows stay cheap while the page updates.
const LIST_ROW_STYLE = { contentVisibility: "auto", containIntrinsicSize: "auto 52px" } as const;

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
  const time = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" });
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
                <ul className="flex-1 divide-y divide-border overflow-y-auto" data-testid="live-apps-list">
                  {state.traffic.apps.map((app, index) => (
                    <li key={`${app.appId}-${index}`} className="py-2 text-sm" style={LIST_ROW_STYLE}>
                      <div className="flex justify-between gap-2">
                        <AppIcon iconToken={app.iconToken} revision={app.iconRevision} size="small" />
                        <span className="flex-1 truncate font-medium">{app.name || t("common.unknown")}</span>
                        <span className="shrink-0 tabular-nums text-muted-foreground">
                          {bytes(app.receivedBytes)} / {bytes(app.sentBytes)}
                        </span>
                      </div>
                      <div className="truncate font-mono text-xs text-muted-foreground">{app.path}</div>
                    </li>
                  ))}
                </ul>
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
