import { Construction } from "lucide-react";
import { useT } from "../i18n";
import { Dialog, DialogTitle } from "../ui/overlays";
import { Button } from "../ui/primitives";

export type ShellDialog = { kind: "settings"; category: string } | { kind: "about" } | { kind: "update" };

const TITLES: Record<ShellDialog["kind"], [string, string]> = {
  settings: ["settings.dialog.title", "Settings"],
  about: ["about.pageTitle", "About"],
  update: ["updates.notification.title", "Quillmarrow update available"],
};

// Stands in for a dialog that is not part of this build yet: it says so and shows no data.
export function NotBuiltDialog({ dialog, onClose }: { dialog: ShellDialog | null; onClose: () => void }) {
  const t = useT();
  const [titleKey, english] = TITLES[dialog?.kind ?? "settings"];
  return (
    <Dialog open={dialog !== null} onOpenChange={(open) => !open && onClose()} className="max-w-sm">
      <div data-testid="not-built-dialog" data-dialog={dialog?.kind} className="flex flex-col gap-4">
        <DialogTitle className="text-lg font-semibold">{t(titleKey, { defaultValue: english })}</DialogTitle>
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Construction className="h-5 w-5 shrink-0" aria-hidden />
          {t("common.dialogNotBuilt", { defaultValue: "This dialog is not built yet." })}
        </p>
        <div className="flex justify-end">
          <Button variant="outline" onClick={onClose}>
            {t("common.close")}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}
