import { Info } from "lucide-react";
import { lazy, Suspense, useState, type ReactNode } from "react";
import { AppIcon } from "../../apps/AppIcon";
import { useT } from "../../i18n";
import { text } from "../../lib/normalise";
import { formatCount, formatTraffic, type UnitsSystem } from "../../lib/traffic-formatters";
import type { IdentityReportRow } from "../../stats/stats-requests";
import { Dialog, DialogTitle } from "../../ui/overlays";
import { Button, cx } from "../../ui/primitives";
import { appFromRow, directionText, portLabel, portText, protocolText, remoteTexts, rowAppName, userText, zoneText } from "./identity-texts";

const AppInfoDialog = lazy(() => import("./AppInfoDialog"));

function Pairs({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1">
      <h3 className="text-sm font-semibold">{title}</h3>
      <dl className="grid grid-cols-[10rem_1fr] gap-x-4 gap-y-1 text-sm">{children}</dl>
    </section>
  );
}

const Pair = ({ label, value, mono }: { label: string; value: string; mono?: boolean }) => (
  <>
    <dt className="text-muted-foreground">{label}</dt>
    <dd className={cx("min-w-0 break-all", mono && "font-mono text-xs")}>{value || "-"}</dd>
  </>
);

export function ConnectionDetailDialog({
  row,
  locale,
  unitsSystem,
  onClose,
}: {
  row: IdentityReportRow;
  locale: string;
  unitsSystem: UnitsSystem;
  onClose: () => void;
}) {
  const t = useT();
  const [appInfoOpen, setAppInfoOpen] = useState(false);
  const unknown = t("common.unknown", { defaultValue: "Unknown" });
  const name = rowAppName(row, unknown);
  const remote = remoteTexts(row);
  const bytes = (value: number) => formatTraffic(value, unitsSystem, locale);
  return (
    <>
      <Dialog open onOpenChange={(open) => !open && onClose()} className="flex max-h-[85vh] w-[36rem] max-w-[95vw] flex-col gap-4 overflow-y-auto">
        <header className="flex items-center gap-3">
          <AppIcon iconToken={text(row.iconToken)} revision={typeof row.iconRevision === "number" ? row.iconRevision : undefined} size="large" />
          <div className="min-w-0">
            <DialogTitle className="text-lg font-semibold">{t("stats.identity.rowDetailTitle", { defaultValue: "Connection detail" })}</DialogTitle>
            <p className="truncate text-sm text-muted-foreground">{name}</p>
          </div>
        </header>
        <Pairs title={t("appInfo.sections.identity", { defaultValue: "Identity" })}>
          <div className="col-span-2 mb-1 flex items-center gap-2 rounded-md border border-border p-2">
            <div className="min-w-0 flex-1">
              <div className="truncate font-medium">{name}</div>
              <div className="truncate font-mono text-xs text-muted-foreground">{text(row.path) || `#${row.appId}`}</div>
            </div>
            <Button variant="outline" size="sm" onClick={() => setAppInfoOpen(true)}>
              <Info className="h-4 w-4" aria-hidden />
              {t("appInfo.actions.info", { defaultValue: "App info" })}
            </Button>
          </div>
          <Pair label={t("stats.identity.app", { defaultValue: "App" })} value={name} />
          <Pair label={t("appInfo.fields.path", { defaultValue: "Executable" })} value={text(row.path)} mono />
          <Pair label={t("appInfo.fields.companyName", { defaultValue: "Company" })} value={text(row.companyName)} />
          <Pair label={t("appInfo.fields.productName", { defaultValue: "Product" })} value={text(row.productName)} />
          <Pair label={t("appInfo.fields.fileVersion", { defaultValue: "File version" })} value={text(row.fileVersion)} />
          <Pair label={t("stats.identity.user", { defaultValue: "User" })} value={userText(row, unknown)} />
          <Pair label={t("stats.identity.userSid", { defaultValue: "User ID (SID)" })} value={text(row.userSid)} mono />
        </Pairs>
        <Pairs title={t("stats.identity.connection", { defaultValue: "Connection" })}>
          <Pair label={t("stats.identity.direction.label", { defaultValue: "Direction" })} value={directionText(t, row)} />
          <Pair label={t("stats.identity.protocol", { defaultValue: "Protocol" })} value={protocolText(row)} />
          <Pair label={portLabel(t, row)} value={portText(row)} />
          <Pair label={t("stats.identity.portService", { defaultValue: "Port service" })} value={text(row.portServiceDescription) || text(row.portServiceName)} />
          <Pair label={t("stats.identity.connectionCount", { defaultValue: "Connection count" })} value={formatCount(row.connectionCount, locale)} />
        </Pairs>
        <Pairs title={t("stats.identity.network", { defaultValue: "Network" })}>
          <Pair label={t("stats.identity.localAddress", { defaultValue: "Local address" })} value={text(row.localAddress)} mono />
          <Pair label={t("stats.identity.remoteAddress", { defaultValue: "Remote address" })} value={remote.detail} mono />
          <Pair label={t("stats.identity.remoteName", { defaultValue: "Remote name" })} value={remote.name} />
          <Pair label={t("stats.identity.zone", { defaultValue: "Zone" })} value={zoneText(t, row)} />
        </Pairs>
        <Pairs title={t("stats.identity.traffic", { defaultValue: "Traffic" })}>
          <Pair label={t("stats.direction.receivedShort", { defaultValue: "Rcv" })} value={bytes(row.receivedBytes)} />
          <Pair label={t("stats.direction.sentShort", { defaultValue: "Snt" })} value={bytes(row.sentBytes)} />
          <Pair label={t("stats.direction.total", { defaultValue: "Total" })} value={bytes(row.totalBytes)} />
        </Pairs>
      </Dialog>
      {appInfoOpen && (
        <Suspense fallback={null}>
          <AppInfoDialog app={appFromRow(row)} locale={locale} open onOpenChange={setAppInfoOpen} />
        </Suspense>
      )}
    </>
  );
}
