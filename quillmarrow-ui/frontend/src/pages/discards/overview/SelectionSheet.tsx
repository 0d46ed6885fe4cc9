import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useT } from "../../../i18n";
import { dateTimeFormat } from "../../../lib/date-format";
import { formatCount } from "../../../lib/traffic-formatters";
import { Button } from "../../../ui/primitives";
import type { Fact, Selection } from "./overview-rows";

function factValue(fact: Fact, locale: string): string {
  if ("count" in fact) return formatCount(fact.count, locale);
  if ("time" in fact) return fact.time > 0 ? dateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" }).format(fact.time) : "—";
  return fact.value;
}

/** A side sheet that explains one overview entry and offers its matching events. */
export function SelectionSheet({ selection, locale, onClose, onShowEvents }: { selection: Selection | null; locale: string; onClose: () => void; onShowEvents: (selection: Selection) => void }) {
  const t = useT();
  return (
    <DialogPrimitive.Root open={selection !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40" style={{ background: "rgba(0,0,0,0.4)" }} />
        <DialogPrimitive.Content
          aria-describedby={undefined}
          className="fixed end-0 top-0 z-50 flex h-full w-[28rem] max-w-full flex-col gap-4 overflow-y-auto border-s border-border bg-background p-5 shadow-lg"
          data-testid="discard-selection-sheet"
        >
          {selection && (
            <>
              <div className="flex items-start gap-2">
                <div className="min-w-0 flex-1">
                  <DialogPrimitive.Title className="break-words text-lg font-semibold"><bdi>{selection.title}</bdi></DialogPrimitive.Title>
                  <p className="break-words text-sm text-muted-foreground"><bdi>{selection.description}</bdi></p>
                </div>
                <DialogPrimitive.Close asChild>
                  <Button variant="ghost" size="icon" aria-label={t("common.close")}>
                    <X className="h-4 w-4" aria-hidden />
                  </Button>
                </DialogPrimitive.Close>
              </div>
              <dl className="grid grid-cols-[minmax(0,1fr)_auto] gap-x-4 gap-y-2 text-sm">
                {selection.facts.map((fact) => (
                  <div key={fact.label} className="contents">
                    <dt className="text-muted-foreground">{fact.label}</dt>
                    <dd className="text-end tabular-nums">{factValue(fact, locale)}</dd>
                  </div>
                ))}
              </dl>
              <div className="rounded-md border border-border bg-muted/40 p-3 text-sm">
                <p className="font-medium">{t("discards.overview.evidenceBasis", { defaultValue: "How to interpret this" })}</p>
                <p className="mt-1 text-muted-foreground">{selection.explanation}</p>
              </div>
              <div>
                <Button
                  onClick={() => {
                    onClose();
                    onShowEvents(selection);
                  }}
                >
                  {t("discards.overview.showEvents", { defaultValue: "Show matching events" })}
                </Button>
              </div>
            </>
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
