import * as AlertDialogPrimitive from "@radix-ui/react-alert-dialog";
import { useT } from "../../i18n";
import type { PruneResult } from "../../devices/device-records";
import { AlertDescription, AlertDialog, AlertTitle } from "../../ui/overlays";
import { Button } from "../../ui/primitives";

export type PrunePhase =
  | { kind: "idle" }
  | { kind: "confirm" }
  | { kind: "running" }
  | { kind: "done"; result: PruneResult }
  | { kind: "error"; error: string };

/** The clean-up's confirmation and its result. */
export function PruneDialogs({ phase, onConfirm, onClose }: { phase: PrunePhase; onConfirm: () => void; onClose: () => void }) {
  const t = useT();
  const cleaned = phase.kind === "done" ? phase.result.devicesDeleted + phase.result.devicesMerged : 0;
  return (
    <>
      <AlertDialog open={phase.kind === "confirm"} onOpenChange={(open) => !open && onClose()}>
        <AlertTitle>{t("devices.prune.confirmTitle")}</AlertTitle>
        <AlertDescription>{t("devices.prune.confirmDescription")}</AlertDescription>
        <div className="mt-4 flex justify-end gap-2">
          <AlertDialogPrimitive.Cancel asChild>
            <Button variant="outline">{t("common.cancel")}</Button>
          </AlertDialogPrimitive.Cancel>
          <Button variant="destructive" onClick={onConfirm}>{t("devices.prune.confirmAction")}</Button>
        </div>
      </AlertDialog>
      <AlertDialog open={phase.kind === "done" || phase.kind === "error"} onOpenChange={(open) => !open && onClose()}>
        <AlertTitle>{phase.kind === "error" ? t("devices.prune.failedTitle") : t("devices.prune.doneTitle")}</AlertTitle>
        <AlertDescription>
          {phase.kind === "error"
            ? phase.error
            : cleaned > 0
              ? t("devices.prune.doneDescription", { count: cleaned })
              : t("devices.prune.nothingDescription")}
        </AlertDescription>
        <div className="mt-4 flex justify-end">
          <AlertDialogPrimitive.Action asChild>
            <Button>{t("common.ok")}</Button>
          </AlertDialogPrimitive.Action>
        </div>
      </AlertDialog>
    </>
  );
}
