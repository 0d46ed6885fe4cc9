import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Trash2 } from "lucide-react";
import { useT } from "../../i18n";
import type { RouterStatus, RouterView } from "../../router/router-records";
import { Button } from "../../ui/primitives";
import type { RouterRun } from "./RouterEndpointPanel";
import { RouterPanel } from "./RouterPanel";
import { isForgettable } from "./routers-page-model";

/** A router without a device: its panel and "Forget this router" in a side sheet. */
export function RouterSheet({
  router,
  state,
  busy,
  run,
  rtl,
  onClose,
  onForget,
}: {
  router: RouterView;
  state: RouterStatus | null;
  busy: boolean;
  run: RouterRun;
  rtl: boolean;
  onClose: () => void;
  onForget: (mac: string) => void;
}) {
  const t = useT();
  const description = [router.mac, router.addresses.join(", ")].filter(Boolean).join(" · ");
  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40" style={{ background: "rgba(0,0,0,0.4)" }} />
        <DialogPrimitive.Content
          className={`fixed top-0 z-50 flex h-full w-[30rem] max-w-full flex-col gap-3 overflow-y-auto border-border bg-background p-5 shadow-lg ${rtl ? "left-0 border-e" : "right-0 border-s"}`}
          data-testid="router-sheet"
        >
          <DialogPrimitive.Title className="text-lg font-semibold">{router.name || t("router.unnamedRouter")}</DialogPrimitive.Title>
          <DialogPrimitive.Description className="font-mono text-xs text-muted-foreground" dir="ltr">{description}</DialogPrimitive.Description>
          <RouterPanel router={router} state={state} busy={busy} run={run} />
          <div className="mt-auto flex justify-end">
            <Button
              variant="destructive"
              size="sm"
              disabled={busy || !isForgettable(router)}
              onClick={() => {
                onClose();
                onForget(router.mac);
              }}
            >
              <Trash2 className="h-4 w-4" aria-hidden />
              {t("router.forget")}
            </Button>
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
