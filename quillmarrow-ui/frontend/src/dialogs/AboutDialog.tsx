import { CircleAlert, CircleCheck, CircleDashed, CircleArrowUp, Info, RefreshCw, Settings } from "lucide-react";
import { useEffect } from "react";
import { toast } from "sonner";
import { i18n, useT, type Translate } from "../i18n";
import { useStore } from "../stores/store";
import { updateStore, type UpdateSnapshot, type UpdateStatus } from "../stores/update-store";
import { Dialog, DialogTitle, Tip } from "../ui/overlays";
import { Badge, Button, Card, cx } from "../ui/primitives";

export interface AboutDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreateProblemReport: () => void;
  onOpenSettings: () => void;
  onOpenUpdateDialog: () => void;
}

function resultLine(t: Translate, status: UpdateStatus | null) {
  const release = status?.availableUpdate;
  if (release) return { text: t("about.updates.available", { version: release.version }), tone: "text-primary", icon: CircleArrowUp };
  switch (status?.lastResult) {
    case "current":
      return { text: t("about.updates.result.current"), tone: "text-success", icon: CircleCheck };
    case "available":
      return { text: t("about.updates.result.available"), tone: "text-primary", icon: CircleArrowUp };
    case "error":
      return { text: t("about.updates.result.error"), tone: "text-destructive", icon: CircleAlert };
    default:
      return { text: t("about.updates.result.never"), tone: "text-muted-foreground", icon: CircleDashed };
  }
}

/** Version and architecture while unknown: "Loading..." until the first answer, "-" once reading it failed. */
const pending = (t: Translate, snapshot: UpdateSnapshot) => (snapshot.loading ? t("about.versionLoading") : "-");

function checkedAtText(t: Translate, at: number): string {
  try {
    return t("about.updates.checkedAt", { time: new Intl.DateTimeFormat(i18n.language ?? "en", { dateStyle: "medium", timeStyle: "short" }).format(at) });
  } catch {
    return t("about.updates.checkedAt", { time: new Date(at).toISOString() });
  }
}

async function checkNow(t: Translate, onOpenUpdateDialog: () => void): Promise<void> {
  try {
    const status = await updateStore.checkNow();
    if (status.phase === "failed" || status.lastResult === "error") {
      toast.error(t("about.updates.result.error"), { description: status.lastError || status.error || t("updates.error.unknown") });
    } else if (status.availableUpdate) {
      toast.success(t("updates.dialog.availableTitle"), { description: t("about.updates.available", { version: status.availableUpdate.version }) });
      onOpenUpdateDialog();
    } else {
      toast.success(t("updates.dialog.currentTitle"), { description: t("updates.dialog.currentDescription") });
    }
  } catch {
    toast.error(t("about.updates.result.error"), { description: updateStore.getSnapshot().error || t("updates.error.unknown") });
  }
}

export function AboutDialog({ open, onOpenChange, onCreateProblemReport, onOpenSettings, onOpenUpdateDialog }: AboutDialogProps) {
  const t = useT();
  const snapshot = useStore(updateStore);
  const status = snapshot.status;
  useEffect(() => {
    if (open) void updateStore.initialize();
  }, [open]);
  const checking = status?.phase === "checking";
  const result = resultLine(t, status);
  const ResultIcon = result.icon;
  const details = status
    ? [status.lastCheckedAt !== undefined ? checkedAtText(t, status.lastCheckedAt) : null, status.automaticChecksEnabled ? t("about.updates.automaticOn") : t("about.updates.automaticOff")]
        .filter(Boolean)
        .join(" · ")
    : "";
  return (
    <Dialog open={open} onOpenChange={onOpenChange} className="flex max-w-lg flex-col gap-4" style={{ height: "min(760px, calc(100vh - 2rem))" }}>
      <header className="flex items-start gap-3">
        <Info className="mt-1 h-5 w-5 text-primary" aria-hidden />
        <div>
          <DialogTitle className="text-lg font-semibold">{t("about.pageTitle")}</DialogTitle>
          <p className="text-sm text-muted-foreground">{t("about.pageDescription")}</p>
        </div>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto">
        <Card className="flex flex-col gap-3 p-4" data-testid="about-version-checker">
          <div className="flex items-start gap-2">
            <div className="flex-1">
              <h3 className="font-medium">{t("about.updates.title")}</h3>
              <p className="text-xs text-muted-foreground">{t("about.updates.description")}</p>
            </div>
            <Tip label={t("about.updates.settings")}>
              <Button variant="ghost" size="icon" aria-label={t("about.updates.settings")} onClick={onOpenSettings}>
                <Settings className="h-4 w-4" aria-hidden />
              </Button>
            </Tip>
            <Button variant="outline" size="sm" disabled={snapshot.loading || checking} onClick={() => void checkNow(t, onOpenUpdateDialog)}>
              {checking && <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden />}
              {checking ? t("about.updates.checking") : t("about.updates.checkNow")}
            </Button>
          </div>
          <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
            <dt className="text-muted-foreground">{t("about.version")}</dt>
            <dd className="flex items-center gap-2" data-testid="about-version">
              {status?.installedVersion || pending(t, snapshot)}
              {status && (
                <Badge tone={status.installedChannel === "beta" ? "warning" : "success"}>
                  {status.installedChannel === "beta" ? t("updates.channel.beta") : t("updates.channel.stable")}
                </Badge>
              )}
            </dd>
            <dt className="text-muted-foreground">{t("about.architecture")}</dt>
            <dd data-testid="about-architecture">{status?.architecture || pending(t, snapshot)}</dd>
          </dl>
          <div className="flex flex-wrap items-center gap-2">
            <p className={cx("flex items-center gap-1.5 text-sm font-medium", result.tone)} data-testid="about-update-result">
              <ResultIcon className="h-4 w-4" aria-hidden />
              {result.text}
            </p>
            {status?.availableUpdate && (
              <Button size="sm" onClick={onOpenUpdateDialog}>
                {t("about.updates.view")}
              </Button>
            )}
          </div>
          {details && <p className="text-xs text-muted-foreground">{details}</p>}
          {status?.lastResult === "error" && status.lastError && (
            <p role="alert" className="tint-destructive rounded-md p-2 text-xs text-destructive">
              {status.lastError}
            </p>
          )}
        </Card>
        <Card className="flex flex-col gap-3 p-4">
          <div>
            <h3 className="font-medium">{t("about.report.title")}</h3>
            <p className="text-xs text-muted-foreground">{t("about.report.description")}</p>
          </div>
          <div>
            <Button variant="outline" size="sm" onClick={onCreateProblemReport}>
              {t("about.report.create")}
            </Button>
          </div>
        </Card>
      </div>
    </Dialog>
  );
}
