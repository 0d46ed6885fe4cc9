import { Trash2 } from "lucide-react";
import type { AppRecord } from "../../apps/app-record";
import { useT } from "../../i18n";
import { formatCount } from "../../lib/traffic-formatters";
import { AlertDescription, AlertDialog, AlertTitle } from "../../ui/overlays";
import { Button } from "../../ui/primitives";
import { appDisplayName, skipSummary } from "./apps-model";

const SHOWN_IN_LIST = 8;

export function RemoveAppsDialog({
  listed,
  open,
  removing,
  locale,
  connected,
  onCancel,
  onConfirm,
}: {
  listed: AppRecord[];
  open: boolean;
  removing: boolean;
  locale: string;
  connected: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const t = useT();
  const rest = listed.length - SHOWN_IN_LIST;
  return (
    <AlertDialog open={open} dismissable={!removing} onOpenChange={(next) => !next && onCancel()} className="max-w-lg">
      <AlertTitle>{t("apps.remove.confirmTitle")}</AlertTitle>
      <AlertDescription>{t("apps.remove.confirmDescription", { count: listed.length })}</AlertDescription>
      <ul className="mt-3 flex max-h-72 flex-col gap-1 overflow-y-auto text-sm" data-testid="remove-listing">
        {listed.slice(0, SHOWN_IN_LIST).map((app) => (
          <li key={app.appId} className="min-w-0">
            <div dir="auto" className="truncate text-left font-medium rtl:text-right">{appDisplayName(app)}</div>
            <div dir="ltr" className="truncate text-left font-mono text-xs text-muted-foreground rtl:text-right">{typeof app.path === "string" && app.path ? app.path : t("common.unknown")}</div>
          </li>
        ))}
        {rest > 0 && <li className="text-muted-foreground">{t("apps.remove.moreApps", { count: rest, formattedCount: formatCount(rest, locale) })}</li>}
      </ul>
      <div className="mt-4 flex justify-end gap-2">
        <Button variant="outline" disabled={removing} onClick={onCancel}>
          {t("common.cancel")}
        </Button>
        <Button variant="destructive" disabled={removing || !connected} onClick={onConfirm}>
          <Trash2 className="h-4 w-4" aria-hidden />
          {removing ? t("apps.remove.removing") : t("apps.remove.confirmAction")}
        </Button>
      </div>
    </AlertDialog>
  );
}

export function RemoveNoticeDialog({
  error,
  skipped,
  locale,
  onClose,
}: {
  error: string;
  skipped: readonly { reason: string }[];
  locale: string;
  onClose: () => void;
}) {
  const t = useT();
  const open = error !== "" || skipped.length > 0;
  return (
    <AlertDialog open={open} onOpenChange={(next) => !next && onClose()}>
      <AlertTitle>{error ? t("apps.remove.failedTitle") : t("apps.remove.skippedTitle")}</AlertTitle>
      {error ? (
        <div role="alert" className="mt-3 whitespace-pre-wrap break-words rounded-md border border-destructive p-3 text-sm text-destructive tint-destructive">
          {error}
        </div>
      ) : (
        <AlertDescription>{t("apps.remove.skippedDescription")}</AlertDescription>
      )}
      {skipped.length > 0 && (
        <p className="mt-3 text-sm" data-testid="skip-summary">
          {skipSummary(t, skipped, (count) => formatCount(count, locale))}
        </p>
      )}
      <div className="mt-4 flex justify-end">
        <Button onClick={onClose}>{t("common.ok")}</Button>
      </div>
    </AlertDialog>
  );
}

export function PolicyErrorDialog({ error, onClose }: { error: string; onClose: () => void }) {
  const t = useT();
  return (
    <AlertDialog open={error !== ""} onOpenChange={(next) => !next && onClose()}>
      <AlertTitle>{t("apps.firewall.updateFailedTitle")}</AlertTitle>
      <AlertDescription>{t("apps.firewall.updateFailedDescription")}</AlertDescription>
      <div role="alert" className="mt-3 whitespace-pre-wrap break-words rounded-md border border-destructive p-3 text-sm text-destructive tint-destructive">
        {error}
      </div>
      <div className="mt-4 flex justify-end">
        <Button onClick={onClose}>{t("common.ok")}</Button>
      </div>
    </AlertDialog>
  );
}
