import type { ReactNode } from "react";
import { Tip } from "../../ui/overlays";

/** A label and its value; an empty value reads "—", and the tooltip repeats the value. */
export function DetailField({ label, value, mono = false, children }: { label: string; value?: string; mono?: boolean; children?: ReactNode }) {
  const shown = value === undefined ? null : value || "—";
  return (
    <div className="grid grid-cols-[11rem_minmax(0,1fr)] gap-2 text-sm">
      <span className="text-muted-foreground">{label}</span>
      {children ?? (
        <Tip label={shown}>
          <span className={mono ? "min-w-0 truncate font-mono" : "min-w-0 truncate"}>
            <bdi dir={mono ? "ltr" : "auto"}>{shown}</bdi>
          </span>
        </Tip>
      )}
    </div>
  );
}
