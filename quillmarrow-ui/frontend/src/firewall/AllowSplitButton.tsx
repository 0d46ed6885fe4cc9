import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, ChevronDown } from "lucide-react";
import { useT } from "../i18n";
import { Button, cx } from "../ui/primitives";
import type { FirewallDuration } from "./durations";
import { DurationMenuItems } from "./DurationMenuItems";

export function AllowSplitButton({
  disabled = false,
  menuSide = "bottom",
  size = "default",
  onAllow,
  onTemporaryAllow,
}: {
  disabled?: boolean;
  menuSide?: "top" | "bottom";
  size?: "sm" | "default" | "lg";
  onAllow: () => void;
  onTemporaryAllow: (duration: FirewallDuration) => void;
}) {
  const t = useT();
  const icon = size === "sm" ? "h-3.5 w-3.5" : size === "lg" ? "h-5 w-5" : "h-4 w-4";
  return (
    <div className="inline-flex" role="group">
      <Button variant="success" size={size} disabled={disabled} className="rounded-e-none" onClick={onAllow}>
        <Check className={icon} aria-hidden />
        {t("pending.actions.allow")}
      </Button>
      <Menu.Root>
        <Menu.Trigger asChild disabled={disabled}>
          <Button
            variant="success"
            size={size}
            disabled={disabled}
            aria-label={t("connectionRequest.allowTemporarily")}
            className={cx("rounded-s-none border-s border-white/30 px-2")}
          >
            <ChevronDown className={icon} aria-hidden />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content side={menuSide} align="start" className="z-50 min-w-[11rem] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-md">
            <DurationMenuItems onChoose={onTemporaryAllow} />
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );
}
