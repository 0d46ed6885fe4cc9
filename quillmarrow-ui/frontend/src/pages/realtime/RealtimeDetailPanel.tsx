import * as DialogPrimitive from "@radix-ui/react-dialog";
import { ArrowLeft, FolderOpen, X } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { AppIcon } from "../../apps/AppIcon";
import { getAppDetail, openExecutableFolder, refreshOneApp } from "../../apps/app-commands";
import type { AppRecord } from "../../apps/app-record";
import { CopyValueButton } from "../../firewall/CopyValueButton";
import { useT } from "../../i18n";
import { appTypeLabel, fileNameOf, signatureStatusLabel, signatureTone } from "../../lib/app-identity";
import { failureText, text } from "../../lib/normalise";
import { formatCount, formatTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import { useConnectionChartSetting } from "../../traffic/ConnectionChartSetting";
import { fetchPortService, type PortService } from "../../traffic/requests";
import { protocolName } from "../../traffic/ip-protocols";
import type { RealtimeEntry } from "../../traffic/realtime-snapshot";
import { InfoHoverCard } from "../../ui/overlays";
import { Badge, Button, cx } from "../../ui/primitives";
import { SegmentedChoice } from "../../ui/SegmentedChoice";
import { ConnectionInfo } from "./ConnectionInfo";
import { LatestConnections } from "./LatestConnections";
import { DirectionArrow, TrafficValue, ZoneIcon } from "./realtime-cells";
import { RecentTrafficChart, useRecentTraffic } from "./RecentTrafficChart";
import { endpoint, servicePort, zoneRowName, zoneSectionTitle, type NameLookup } from "./realtime-rows";

export interface DetailPanelProps {
  row: RealtimeEntry;
  app: AppRecord | undefined;
  apps: ReadonlyMap<number, AppRecord>;
  names: NameLookup;
  connections: boolean;
  present: boolean;
  active: boolean;
  automatic: boolean;
  zone: number;
  sampleTime: number;
  color: "background" | "foreground";
  connected: boolean;
  locale: string;
  unitsSystem: UnitsSystem;
  rtl: boolean;
  onClose: () => void;
  onOpenSettings?: (category: string) => void;
  onShowConnections?: () => void;
  onOpenAppInfo?: () => void;
  onOpenConnection?: (row: RealtimeEntry) => void;
  onBack?: () => void;
}

/** The panel's own copy of the app: the detail, then (when a signature applies) the refreshed record. */
function usePanelApp(appId: number, active: boolean) {
  const [record, setRecord] = useState<AppRecord | null>(null);
  const [error, setError] = useState("");
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    if (!active || appId === 0 || loaded) return;
    let current = true;
    setLoaded(true);
    (async () => {
      try {
        const detail = await getAppDetail(appId);
        if (!current) return;
        setRecord(detail);
        if (detail.signatureStatus === "notApplicable") return;
        const refreshed = await refreshOneApp(appId);
        if (current) setRecord(refreshed);
      } catch (failure) {
        if (current) setError(failureText(failure));
      }
    })();
    return () => {
      current = false;
    };
  }, [appId, active, loaded]);
  return { record, error };
}

function usePortService(row: RealtimeEntry, connection: boolean, active: boolean) {
  const [service, setService] = useState<PortService | null>(null);
  const port = servicePort(row);
  const applies = connection && active && (row.protocol === 6 || row.protocol === 17) && port > 0;
  useEffect(() => {
    if (!applies) return;
    let current = true;
    fetchPortService(row.protocol, port).then(
      (found) => current && setService(found),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [applies, row.protocol, port]);
  return { service, port };
}

function AppFacts({ app, title }: { app: AppRecord; title: string }) {
  const t = useT();
  const path = text(app.path);
  const version = text(app.fileVersion);
  const product = text(app.productName);
  const description = text(app.description);
  const facts: [string, string][] = [];
  if (product && product !== title) facts.push([t("appInfo.fields.productName"), product]);
  if (description && description !== title && description !== product) facts.push([t("appInfo.fields.description"), description]);
  if (text(app.packageFamilyName)) facts.push([t("appInfo.fields.packageFamilyName"), text(app.packageFamilyName)]);
  if (text(app.serviceDisplayName)) facts.push([t("appInfo.fields.serviceDisplayName"), text(app.serviceDisplayName)]);
  const status = app.signatureStatus;
  const signer = text(app.signer) || text(app.publisher);
  const message = text(app.signatureMessage);
  const versionText = version ? t("realtime.fileVersionBadge", { version, defaultValue: "Version {{version}}" }) : t("appInfo.sections.identity");
  const versionBadge = <Badge tone="outline">{versionText}</Badge>;
  return (
    <div className="flex min-w-0 flex-col gap-1.5">
      {path && (
        <InfoHoverCard
          width="24rem"
          trigger={
            <span className="truncate font-mono text-xs text-muted-foreground" dir="ltr" data-testid="panel-path">
              {path}
            </span>
          }
        >
          <div className="flex flex-col gap-2 text-xs">
            <span className="flex items-center gap-1 break-all font-medium">
              {fileNameOf(path)} <CopyValueButton value={fileNameOf(path)} label={t("realtime.copyFileName", { defaultValue: "Copy file name" })} />
            </span>
            <span className="flex items-start gap-1 break-all font-mono" dir="ltr">
              {path} <CopyValueButton value={path} label={t("apps.actions.copyPath")} />
            </span>
            {path !== "SYSTEM" && (
              <Button variant="outline" size="xs" className="self-start" disabled={app.executableExists === false} onClick={() => void openExecutableFolder(path).catch(() => undefined)}>
                {t("apps.actions.showInExplorer")}
              </Button>
            )}
          </div>
        </InfoHoverCard>
      )}
      <div className="flex flex-wrap gap-1">
        <Badge tone="secondary">{appTypeLabel(t, app.appType)}</Badge>
        <InfoHoverCard trigger={<span><Badge tone={signatureTone(status) === "destructive" ? "destructive" : "outline"}>{signatureStatusLabel(t, status)}</Badge></span>}>
          <div className="flex flex-col gap-1 text-xs">
            <span className="font-medium">{signatureStatusLabel(t, status)}</span>
            {signer && <span className="break-all">{signer}</span>}
            {message && <span className="break-all">{message}</span>}
            {status !== "notApplicable" && !signer && !message && <span>{t("realtime.signatureNoDetails")}</span>}
          </div>
        </InfoHoverCard>
        {(version || facts.length > 0) &&
          (facts.length === 0 ? (
            versionBadge
          ) : (
            <InfoHoverCard trigger={<span>{versionBadge}</span>}>
              <div className="flex flex-col gap-1 text-xs">
                <span className="font-medium">{t("appInfo.sections.identity")}</span>
                {facts.map(([label, value]) => (
                  <span key={label} className="break-all">
                    <span className="text-muted-foreground">{label}: </span>
                    {value}
                  </span>
                ))}
              </div>
            </InfoHoverCard>
          ))}
      </div>
    </div>
  );
}

function Tile({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-0.5 rounded-md border border-border p-2">
      <span className="text-xs text-muted-foreground">{label}</span>
      {children}
    </div>
  );
}

export function RealtimeDetailPanel(props: DetailPanelProps) {
  const { row, connections, present, active, automatic, zone, sampleTime, color, locale, unitsSystem, rtl, names, apps, onClose } = props;
  const t = useT();
  const summary = row.summaryZone !== undefined;
  const connection = connections;
  const appRow = !connection && !summary;
  const { record, error: appError } = usePanelApp(row.appId, active);
  const app = record ?? props.app;
  const { service, port } = usePortService(row, connection, active);
  const chartSetting = useConnectionChartSetting(props.connected && connection && active);
  const chartsOff = connection && chartSetting.enabled === false;
  const chart = useRecentTraffic({
    identity: row.appIdentityId,
    flowId: connection ? row.id : "0",
    zone,
    active: active && present && !chartsOff && (!connection || chartSetting.enabled === true),
    sampleTime,
    automatic,
  });
  const [series, setSeries] = useState<"in" | "out" | "both">("both");
  const rowNames = names(row.remoteAddress);
  const background = color === "background";
  const [sectionKey, sectionEnglish] = zoneSectionTitle(zone);
  const section = t(sectionKey, { defaultValue: sectionEnglish });

  let icon: ReactNode;
  let title: string;
  let subtitle: ReactNode = null;
  if (connection) {
    icon = (
      <span className={cx("flex h-10 w-10 items-center justify-center rounded-md", row.direction === 0 ? "bg-destructive/10" : "bg-success/10")}>
        <DirectionArrow direction={row.direction} className="h-5 w-5" />
      </span>
    );
    const protocol = protocolName(row.protocol);
    title = row.direction === 0 ? t("realtime.incomingConnectionTitle", { protocol }) : t("realtime.outgoingConnectionTitle", { protocol });
    const remote = endpoint(row.remoteAddress, row.protocol, row.remotePort);
    subtitle = (
      <span className="flex min-w-0 flex-wrap items-baseline gap-1">
        <span>{row.direction === 0 ? t("realtime.from") : t("realtime.to")}</span>
        {rowNames[0] && (
          <span dir="ltr" className="break-all">
            {rowNames[0].name}
          </span>
        )}
        <span dir="ltr" className={cx("break-all font-mono text-xs", rowNames[0] && "text-muted-foreground")}>
          {remote}
        </span>
      </span>
    );
  } else if (summary) {
    icon = (
      <span className="flex h-10 w-10 items-center justify-center rounded-md bg-primary/10 text-primary">
        <ZoneIcon zone={row.summaryZone!} className="h-5 w-5" />
      </span>
    );
    const [key, english] = zoneRowName(row.summaryZone!);
    title = t(key, { defaultValue: english });
    subtitle = row.summaryZone !== 2 ? t("realtime.computer") : zone === 2 ? t("realtime.bothZonesTraffic") : t("realtime.allTraffic");
  } else {
    icon = <AppIcon iconToken={text(app?.iconToken)} revision={app?.iconRevision} size="large" />;
    title = text(app?.displayName) || text(app?.name) || String(row.appId);
    const company = text(app?.companyName);
    subtitle = company && company !== title ? company : null;
  }

  const path = text(app?.path);
  const actions = (
    <div className="flex flex-wrap items-center gap-2">
      {!connection && props.onShowConnections && (
        <Button variant="outline" size="sm" onClick={props.onShowConnections}>
          {t("realtime.showConnections")}
          {appRow && ` (${formatCount(row.connectionCount, locale)})`}
        </Button>
      )}
      {props.app && props.onOpenAppInfo && (
        <Button variant="outline" size="sm" onClick={props.onOpenAppInfo}>
          {t("realtime.appDetails")}
        </Button>
      )}
      {path && (
        <Button
          variant="ghost"
          size="icon"
          aria-label={t("apps.actions.showInExplorer")}
          title={t("apps.actions.showInExplorer")}
          disabled={app?.executableExists === false || path === "SYSTEM"}
          onClick={() => void openExecutableFolder(path).catch(() => undefined)}
        >
          <FolderOpen className="h-4 w-4" aria-hidden />
        </Button>
      )}
    </div>
  );

  const tile = (direction: 0 | 1) => (
    <Tile label={direction === 0 ? t("realtime.in") : t("realtime.out")}>
      <TrafficValue value={row.rate[direction]} rate active={row.active[direction]} direction={direction} background={false} unitsSystem={unitsSystem} locale={locale} className="self-start px-0 text-base font-semibold" />
      <TotalText value={row.total[direction]} unitsSystem={unitsSystem} locale={locale} />
    </Tile>
  );

  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40" style={{ background: "rgba(0,0,0,0.3)" }} />
        <DialogPrimitive.Content
          aria-describedby={undefined}
          className={cx("fixed top-0 z-50 flex h-full w-[34rem] max-w-full flex-col gap-4 overflow-y-auto border-border bg-background p-5 shadow-lg", rtl ? "left-0 border-e" : "right-0 border-s")}
          data-testid="realtime-panel"
        >
          <div className="flex items-center justify-between gap-2">
            {props.onBack ? (
              <Button variant="ghost" size="sm" onClick={props.onBack}>
                <ArrowLeft className="h-4 w-4 rtl:-scale-x-100" aria-hidden />
                {t("common.back")}
              </Button>
            ) : (
              <span />
            )}
            <DialogPrimitive.Close asChild>
              <Button variant="ghost" size="icon" aria-label={t("common.close")}>
                <X className="h-4 w-4" aria-hidden />
              </Button>
            </DialogPrimitive.Close>
          </div>
          <header className="flex items-start gap-3">
            {icon}
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <DialogPrimitive.Title className="break-all text-lg font-semibold" dir="auto" data-testid="panel-title">
                {title}
              </DialogPrimitive.Title>
              {subtitle && <div className="text-sm text-muted-foreground" data-testid="panel-subtitle">{subtitle}</div>}
              {!connection && app && <AppFacts app={app} title={title} />}
            </div>
          </header>
          <div className="flex gap-2">
            {tile(0)}
            {tile(1)}
            {appRow && (
              <Tile label={t("realtime.openConnections", { defaultValue: "Open connections" })}>
                <span className={cx("text-base font-semibold tabular-nums", row.connectionCount === 0 && "text-muted-foreground")}>{formatCount(row.connectionCount, locale)}</span>
              </Tile>
            )}
          </div>
          {!connection && actions}
          {appError && (
            <p role="alert" className="text-sm text-destructive">
              {appError}
            </p>
          )}
          {connection ? (
            <>
              <div className="flex items-start gap-3 rounded-md border border-border p-3">
                {row.appIdentityId === 0 ? <ZoneIcon zone={2} className="h-8 w-8" /> : <AppIcon iconToken={text(app?.iconToken)} revision={app?.iconRevision} size="medium" />}
                <div className="flex min-w-0 flex-1 flex-col gap-1">
                  <span className="font-medium" dir="auto">
                    {text(app?.displayName) || text(app?.name) || String(row.appId)}
                  </span>
                  {app && <AppFacts app={app} title={text(app.displayName)} />}
                </div>
              </div>
              {actions}
              <ConnectionInfo row={row} names={rowNames} present={present} portService={service} port={port} locale={locale} />
            </>
          ) : (
            <LatestConnections
              zone={zone}
              identity={row.appIdentityId}
              active={active}
              sampleTime={sampleTime}
              apps={apps}
              names={names}
              locale={locale}
              unitsSystem={unitsSystem}
              background={background}
              onOpenConnection={props.onOpenConnection}
              onShowConnections={props.onShowConnections}
            />
          )}
          <section className="flex flex-col gap-2" data-testid="recent-traffic">
            <div className="flex items-center justify-between gap-2">
              <h3 className="text-sm font-semibold">
                {t("realtime.recentTraffic")} · {section}
              </h3>
              {!connection && (
                <SegmentedChoice
                  size="xs"
                  label={t("realtime.charts.direction")}
                  value={series}
                  options={[
                    { value: "in", label: t("realtime.in") },
                    { value: "out", label: t("realtime.out") },
                    { value: "both", label: t("realtime.charts.both") },
                  ]}
                  onChange={setSeries}
                />
              )}
            </div>
            {chartsOff ? (
              <div className="flex flex-col gap-1 text-sm" data-testid="charts-disabled">
                <span className="text-muted-foreground">{t("realtime.charts.disabled")}</span>
                <button
                  type="button"
                  className="self-start text-primary hover:underline"
                  onClick={() => {
                    onClose();
                    props.onOpenSettings?.("statistics");
                  }}
                >
                  {t("realtime.charts.enable")}
                </button>
              </div>
            ) : (
              <>
                {(chart.error || chartSetting.error) && (
                  <p role="alert" className="text-sm text-destructive">
                    {chart.error || chartSetting.error}
                  </p>
                )}
                {!chart.available ? (
                  <p className="text-sm text-muted-foreground">{t("realtime.charts.unavailable")}</p>
                ) : (
                  <RecentTrafficChart points={chart.points} series={connection ? "both" : series} locale={locale} unitsSystem={unitsSystem} />
                )}
              </>
            )}
          </section>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

function TotalText({ value, unitsSystem, locale }: { value: bigint; unitsSystem: UnitsSystem; locale: string }) {
  const t = useT();
  return (
    <span className="text-xs text-muted-foreground" dir="auto" title={value.toString()}>
      {t("realtime.totalValue", { value: formatTraffic(Number(value), unitsSystem, locale), defaultValue: "{{value}} total" })}
    </span>
  );
}
