import * as AlertDialogPrimitive from "@radix-ui/react-alert-dialog";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import * as HoverCardPrimitive from "@radix-ui/react-hover-card";
import * as SwitchPrimitive from "@radix-ui/react-switch";
import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import type { ReactNode } from "react";
import { cx } from "./primitives";

export function Tip({
  label,
  children,
  side = "top",
  hidden = false,
}: {
  label: ReactNode;
  children: ReactNode;
  side?: "top" | "bottom" | "left" | "right";
  /** keeps the tooltip closed, for example while the control's own popover is open */
  hidden?: boolean;
}) {
  if (label === undefined || label === null || label === "") return <>{children}</>;
  return (
    <TooltipPrimitive.Root open={hidden ? false : undefined}>
      <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
      <TooltipPrimitive.Portal>
        <TooltipPrimitive.Content
          side={side}
          sideOffset={4}
          className="z-50 max-w-xs rounded-md bg-invert px-2 py-1 text-xs text-invert-foreground"
          style={{ background: "var(--invert)", color: "var(--invert-foreground)" }}
        >
          {label}
        </TooltipPrimitive.Content>
      </TooltipPrimitive.Portal>
    </TooltipPrimitive.Root>
  );
}

export const TooltipProvider = TooltipPrimitive.Provider;

export function InfoHoverCard({ trigger, children, width = "16rem", closeDelay = 120 }: { trigger: ReactNode; children: ReactNode; width?: string; closeDelay?: number }) {
  return (
    <HoverCardPrimitive.Root openDelay={0} closeDelay={closeDelay}>
      <HoverCardPrimitive.Trigger asChild>{trigger}</HoverCardPrimitive.Trigger>
      <HoverCardPrimitive.Portal>
        <HoverCardPrimitive.Content
          sideOffset={4}
          style={{ width }}
          className="z-50 rounded-md border border-border bg-popover p-3 text-sm text-popover-foreground shadow-md"
        >
          {children}
        </HoverCardPrimitive.Content>
      </HoverCardPrimitive.Portal>
    </HoverCardPrimitive.Root>
  );
}

// One colour class per state: two classes of the same variant would leave the choice to the style sheet's order.
const SWITCH_ON = { primary: "data-[state=checked]:bg-primary-solid", destructive: "data-[state=checked]:bg-destructive" } as const;
const SWITCH_OFF = { input: "data-[state=unchecked]:bg-input", success: "data-[state=unchecked]:bg-success" } as const;

export function Switch({
  className,
  onTone = "primary",
  offTone = "input",
  ...props
}: SwitchPrimitive.SwitchProps & { onTone?: keyof typeof SWITCH_ON; offTone?: keyof typeof SWITCH_OFF }) {
  return (
    <SwitchPrimitive.Root
      className={cx(
        "peer inline-flex h-5 w-9 shrink-0 items-center rounded-full border-2 border-transparent transition-colors disabled:cursor-not-allowed disabled:opacity-50",
        SWITCH_ON[onTone],
        SWITCH_OFF[offTone],
        className,
      )}
      {...props}
    >
      {/* checked, the thumb moves to the track's inline end: the left in RTL */}
      <SwitchPrimitive.Thumb className="pointer-events-none block h-4 w-4 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-4 data-[state=unchecked]:translate-x-0 rtl:data-[state=checked]:-translate-x-4" />
    </SwitchPrimitive.Root>
  );
}

const overlay = "fixed inset-0 z-40 bg-black/50";
const panel =
  "fixed left-1/2 top-1/2 z-50 w-full -translate-x-1/2 -translate-y-1/2 rounded-lg border border-border bg-background p-6 shadow-lg";

export function AlertDialog({
  open,
  onOpenChange,
  children,
  className,
  dismissable = true,
}: {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  children: ReactNode;
  className?: string;
  dismissable?: boolean;
}) {
  return (
    <AlertDialogPrimitive.Root open={open} onOpenChange={dismissable ? onOpenChange : undefined}>
      <AlertDialogPrimitive.Portal>
        <AlertDialogPrimitive.Overlay className={overlay} style={{ background: "rgba(0,0,0,0.5)" }} />
        <AlertDialogPrimitive.Content
          className={cx(panel, className ?? "max-w-md")}
          onEscapeKeyDown={(event) => {
            if (!dismissable) event.preventDefault();
          }}
        >
          {children}
        </AlertDialogPrimitive.Content>
      </AlertDialogPrimitive.Portal>
    </AlertDialogPrimitive.Root>
  );
}
export const AlertTitle = ({ children, className }: { children: ReactNode; className?: string }) => (
  <AlertDialogPrimitive.Title className={cx("text-lg font-semibold", className)}>{children}</AlertDialogPrimitive.Title>
);
export const AlertDescription = ({ children, className }: { children: ReactNode; className?: string }) => (
  <AlertDialogPrimitive.Description className={cx("mt-2 text-sm text-muted-foreground", className)}>{children}</AlertDialogPrimitive.Description>
);

export function Dialog({
  open,
  onOpenChange,
  children,
  className,
  style,
  label,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  children: ReactNode;
  className?: string;
  style?: React.CSSProperties;
  label?: string;
}) {
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className={overlay} style={{ background: "rgba(0,0,0,0.5)" }} />
        <DialogPrimitive.Content aria-label={label} aria-describedby={undefined} className={cx(panel, className)} style={style}>
          {children}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
export const DialogTitle = DialogPrimitive.Title;
