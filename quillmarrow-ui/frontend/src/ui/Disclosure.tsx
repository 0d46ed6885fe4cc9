import * as Collapsible from "@radix-ui/react-collapsible";
import { ChevronDown } from "lucide-react";
import type { ReactNode } from "react";
import { toneBackground, type SettingsTone } from "./SettingsLayout";
import { cx } from "./primitives";

/** A panel whose header opens and closes its content; extra header content sits beside the toggle. */
export function Disclosure({
  title,
  description,
  open,
  onOpenChange,
  headerExtra,
  children,
  tone = "one",
  testId,
}: {
  title: ReactNode;
  description?: ReactNode;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  headerExtra?: ReactNode;
  children: ReactNode;
  tone?: SettingsTone;
  testId?: string;
}) {
  return (
    <Collapsible.Root open={open} onOpenChange={onOpenChange} className="rounded-lg" style={{ background: toneBackground(tone) }} data-testid={testId}>
      <div className="flex flex-wrap items-center gap-3 p-3">
        <Collapsible.Trigger className="flex min-w-0 flex-1 items-start gap-2 text-start">
          <ChevronDown className={cx("mt-0.5 h-4 w-4 shrink-0 transition-transform", !open && "-rotate-90 rtl:rotate-90")} aria-hidden />
          <span className="min-w-0 flex-1">
            <span className="block text-sm font-medium">{title}</span>
            {description && <span className="block text-xs text-muted-foreground">{description}</span>}
          </span>
        </Collapsible.Trigger>
        {headerExtra}
      </div>
      {/* the closed content keeps its element (hidden), so its layout sits on an inner box */}
      <Collapsible.Content>
        <div className="flex flex-col gap-2 px-3 pb-3">{children}</div>
      </Collapsible.Content>
    </Collapsible.Root>
  );
}
