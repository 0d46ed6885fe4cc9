import * as DialogPrimitive from "@radix-ui/react-dialog";
import { ChevronLeft } from "lucide-react";
import type { ReactNode } from "react";
import { useT } from "../../../i18n";
import { Button } from "../../../ui/primitives";

/** The detail sheet's title and description, with the way back to the observations outside the list. */
export function SheetHeader({ title, icon, onBack }: { title: string; icon?: ReactNode; onBack?: () => void }) {
  const t = useT();
  return (
    <div className="flex flex-col gap-1">
      {onBack && (
        <Button variant="ghost" size="xs" className="self-start" onClick={onBack}>
          <ChevronLeft className="h-3 w-3 rtl:rotate-180" aria-hidden />
          {t("overview.security.backToSignals")}
        </Button>
      )}
      <DialogPrimitive.Title className="flex items-center gap-2 break-words text-lg font-semibold">
        {icon}
        {title}
      </DialogPrimitive.Title>
      <DialogPrimitive.Description className="text-sm text-muted-foreground">{t("overview.security.detailDescription")}</DialogPrimitive.Description>
    </div>
  );
}
