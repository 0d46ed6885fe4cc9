import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, ChevronDown, Clock } from "lucide-react";
import { useT } from "../i18n";
import { Button, cx } from "../ui/primitives";
import { formatFirewallDuration, TEMPORARY_DURATIONS, type FirewallDuration } from "./durations";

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
            {TEMPORARY_DURATIONS.map((duration) => (
              <Menu.Item
                key={duration}
                onSelect={() => onTemporaryAllow(duration)}
                className="flex cursor-default items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
              >
                <Clock className="h-4 w-4" aria-hidden />
                {formatFirewallDuration(t, duration)}
              </Menu.Item>
            ))}
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </div>
  );
}
