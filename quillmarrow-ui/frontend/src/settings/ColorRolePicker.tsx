import * as Popover from "@radix-ui/react-popover";
import { Check, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { colorDisplayName, colorPalette, colorRamps, oklchToHex, setColorRole, type ColorRole, type PaletteColor } from "../colors";
import { useT } from "../i18n";
import { cx } from "../ui/primitives";

const swatch = (name: PaletteColor) => oklchToHex(colorRamps[name]["500"]);

/** The button of one colour role and its palette popover; choosing a swatch sets the role and closes it. */
export function ColorRolePicker({ role, title, icon: Icon, current }: { role: ColorRole; title: string; icon: LucideIcon; current: PaletteColor }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const name = colorDisplayName(current);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger
        aria-label={`${title}: ${name}`}
        className="inline-flex h-8 items-center gap-2 rounded-md border border-border bg-background px-3 text-sm hover:bg-accent"
      >
        <span className="h-4 w-4 rounded-full border border-border" style={{ background: swatch(current) }} aria-hidden />
        {name}
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          sideOffset={6}
          align="end"
          className="z-[60] w-64 rounded-md border border-border bg-popover p-3 text-popover-foreground shadow-md"
          aria-label={title}
        >
          <p className="mb-2 flex items-center gap-2 text-sm font-medium">
            <Icon className="h-4 w-4" aria-hidden />
            {title}
          </p>
          <div className="grid grid-cols-6 gap-2">
            {colorPalette.map((color) => {
              const chosen = color === current;
              return (
                <button
                  key={color}
                  type="button"
                  aria-label={colorDisplayName(color)}
                  aria-pressed={chosen}
                  title={colorDisplayName(color)}
                  onClick={() => {
                    setColorRole(role, color);
                    setOpen(false);
                  }}
                  className={cx("flex h-8 w-8 items-center justify-center rounded-full border-2", chosen ? "border-foreground" : "border-transparent")}
                  style={{ background: swatch(color) }}
                >
                  {chosen && <Check className="h-4 w-4 text-white" aria-hidden />}
                </button>
              );
            })}
          </div>
          <p className="mt-2 text-xs text-muted-foreground">{t("settings.colors.hint")}</p>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
