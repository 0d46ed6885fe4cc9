import { CircleAlert, Loader2 } from "lucide-react";
import { useT } from "../i18n";
import { AlertDialog, AlertTitle } from "../ui/overlays";
import { Button } from "../ui/primitives";

export function BlockingStatusDialog({ open, errorMessage, onCreateReport }: { open: boolean; errorMessage: string; onCreateReport: () => void }) {
  const t = useT();
  return (
    <AlertDialog open={open} dismissable={false} className="max-w-md">
      <div className="flex items-center gap-3">
        <CircleAlert className="h-6 w-6 text-destructive" aria-hidden />
        <AlertTitle>{t("connection.serviceDisconnected")}</AlertTitle>
      </div>
      <div className="mt-4 flex items-center gap-2 text-sm">
        <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
        <span>{t("connection.reconnecting")}</span>
      </div>
      {errorMessage && (
        <div role="alert" className="tint-destructive mt-3 rounded-md border border-destructive p-2 text-sm text-destructive" data-testid="disconnect-error">
          {errorMessage}
        </div>
      )}
      <div className="mt-5 flex justify-end">
        <Button variant="outline" onClick={onCreateReport}>
          {t("connection.createReport")}
        </Button>
      </div>
    </AlertDialog>
  );
}
