import * as Progress from "@radix-ui/react-progress";
import { Download, ExternalLink, RefreshCw, ShieldCheck, TriangleAlert } from "lucide-react";
import { i18n, useT } from "../i18n";
import { formatTraffic, type UnitsSystem } from "../lib/traffic-formatters";
import { useStore } from "../stores/store";
import { updateStore } from "../stores/update-store";
import { Dialog, DialogTitle } from "../ui/overlays";
import { Badge, Button } from "../ui/primitives";
import { channelLabel, isBusyPhase, releaseDateText, updateFailureText, updateView } from "./update-presentation";

export interface UpdateDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  locale: string;
  unitsSystem: UnitsSystem;
}

const Spinner = () => <RefreshCw className="h-4 w-4 animate-spin" aria-hidden />;

export function UpdateDialog({ open, onOpenChange, locale, unitsSystem }: UpdateDialogProps) {
  const t = useT();
  const snapshot = useStore(updateStore);
  const status = snapshot.status;
  const busy = isBusyPhase(status);
  const release = status?.availableUpdate;
  const view = updateView(snapshot);
  const releaseLine = release ? t("updates.dialog.release", { version: release.version, channel: channelLabel(t, release.isBeta) }) : "";
  // while an installer is on its way the dialog stays: Escape, outside clicks and closing are ignored
  const requestOpenChange = (next: boolean) => {
    if (!next && busy) return;
    onOpenChange(next);
  };
  const retry = () => {
    if (snapshot.lastOperation === "download" && release) void updateStore.downloadAndInstall().catch(() => undefined);
    else void updateStore.checkNow().catch(() => undefined);
  };
  let body;
  if (view === "downloading" && status) {
    const percent = status.percentage;
    const downloaded = formatTraffic(status.downloadedBytes, unitsSystem, locale);
    const size =
      status.totalBytes !== undefined
        ? t("updates.dialog.downloadSize", { downloaded, total: formatTraffic(status.totalBytes, unitsSystem, locale) })
        : t("updates.dialog.downloadedSize", { downloaded });
    body = (
      <>
        <DialogTitle className="text-lg font-semibold">{t("updates.dialog.downloadingTitle")}</DialogTitle>
        <p className="text-sm text-muted-foreground">{releaseLine}</p>
        <div className="flex flex-col gap-1">
          <div className="flex justify-between text-sm">
            <span>{t("updates.dialog.downloading")}</span>
            {percent !== undefined && <span className="tabular-nums">{Math.floor(percent)}%</span>}
          </div>
          <Progress.Root
            className="relative h-2 overflow-hidden rounded-full bg-muted"
            value={percent === undefined ? null : Math.max(0, Math.min(100, percent))}
            aria-label={t("updates.dialog.downloading")}
          >
            <Progress.Indicator
              className="h-full bg-primary-solid transition-transform"
              style={{ width: percent === undefined ? "30%" : `${Math.max(0, Math.min(100, percent))}%` }}
            />
          </Progress.Root>
          <p className="text-xs text-muted-foreground" aria-live="polite" data-testid="update-download-size">
            {size}
          </p>
        </div>
        <div className="flex justify-end">
          <Button variant="outline" onClick={() => void updateStore.cancelDownload()}>
            {t("common.cancel")}
          </Button>
        </div>
      </>
    );
  } else if (view === "verifying") {
    const approval = status?.phase === "awaitingElevation";
    body = (
      <>
        <DialogTitle className="text-lg font-semibold">{approval ? t("updates.dialog.approvalTitle") : t("updates.dialog.verifyingTitle")}</DialogTitle>
        <p className="text-sm text-muted-foreground">{releaseLine}</p>
        <p className="flex items-center gap-2 text-sm">
          <Spinner />
          {approval ? t("updates.dialog.approvalStatus") : t("updates.dialog.verifyingStatus")}
        </p>
      </>
    );
  } else if (view === "failed") {
    body = (
      <>
        <DialogTitle className="flex items-center gap-2 text-lg font-semibold">
          <TriangleAlert className="h-5 w-5 text-destructive" aria-hidden />
          {t("updates.dialog.failedTitle")}
        </DialogTitle>
        <p className="text-sm text-muted-foreground">{t("updates.dialog.failedDescription")}</p>
        <p role="alert" className="tint-destructive rounded-md p-3 text-sm text-destructive">
          {updateFailureText(t, snapshot)}
        </p>
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t("common.cancel")}
          </Button>
          <Button onClick={retry}>{t("updates.dialog.retry")}</Button>
        </div>
      </>
    );
  } else if (view === "available" && release) {
    body = (
      <>
        <DialogTitle className="flex items-center gap-2 text-lg font-semibold">
          {t("updates.dialog.availableTitle")}
          <Badge tone={release.isBeta ? "warning" : "success"}>{channelLabel(t, release.isBeta)}</Badge>
        </DialogTitle>
        <p className="text-sm text-muted-foreground">
          {t("updates.dialog.availableDescription", { version: release.version, date: releaseDateText(release.releaseDate, i18n.language ?? "en") })}
        </p>
        <div className="flex flex-col items-start gap-2 rounded-md border border-border p-3 text-sm">
          <p>{release.shortDescription}</p>
          <Button variant="link" size="sm" className="px-0" onClick={() => void updateStore.openReleaseNotes()}>
            <ExternalLink className="h-3.5 w-3.5" aria-hidden />
            {t("updates.dialog.releaseNotes")}
          </Button>
        </div>
        <p className="flex items-start gap-2 text-xs text-muted-foreground">
          <ShieldCheck className="h-4 w-4 shrink-0" aria-hidden />
          {t("updates.dialog.security")}
        </p>
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t("updates.dialog.later")}
          </Button>
          <Button onClick={() => void updateStore.downloadAndInstall().catch(() => undefined)}>
            <Download className="h-4 w-4" aria-hidden />
            {t("updates.dialog.download")}
          </Button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <DialogTitle className="text-lg font-semibold">{t("updates.dialog.checkingTitle")}</DialogTitle>
        <p className="text-sm text-muted-foreground">{t("updates.dialog.checkingDescription")}</p>
        <p className="flex items-center gap-2 text-sm">
          <Spinner />
          {t("updates.dialog.checking")}
        </p>
      </>
    );
  }
  return (
    <Dialog open={open} onOpenChange={requestOpenChange} className="max-w-md">
      <div className="flex flex-col gap-4" data-testid="update-dialog" data-view={view}>
        {body}
      </div>
    </Dialog>
  );
}
