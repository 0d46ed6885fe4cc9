import * as Menu from "@radix-ui/react-dropdown-menu";
import { ChevronDown, CircleCheck, CircleHelp, CircleSlash } from "lucide-react";
import type { MouseEvent } from "react";
import { useT } from "../i18n";
import { Tip } from "../ui/overlays";
import { cx } from "../ui/primitives";
import type { FirewallDuration } from "./durations";
import { DurationMenuItems } from "./DurationMenuItems";

export type ToggleValue = "allow" | "ask" | "deny" | "auto" | "mixed";
export type ToggleAction = "allow" | "ask" | "deny";

const SEGMENTS = [
  { action: "allow", icon: CircleCheck, tint: "tint-success text-success", label: ["apps.firewall.allow", "Allow"] },
  { action: "ask", icon: CircleHelp, tint: "tint-warning text-warning", label: ["apps.firewall.ask", "Ask"] },
  { action: "deny", icon: CircleSlash, tint: "tint-destructive text-failed", label: ["apps.firewall.block", "Block"] },
] as const;

const stop = (event: MouseEvent) => event.stopPropagation();

export function FirewallActionToggle({
  value,
  disabled = false,
  unavailable = false,
  withLabels = false,
  onTemporaryAllow,
  onActionChange,
}: {
  value: ToggleValue;
  disabled?: boolean;
  unavailable?: boolean;
  size?: "sm" | "xs";
  withLabels?: boolean;
  onTemporaryAllow?: (duration: FirewallDuration) => void;
  onActionChange: (action: ToggleAction) => void;
}) {
  const t = useT();
  const off = disabled || unavailable;
  const tooltip = (action: ToggleAction) => {
    if (action === "allow") return t("apps.firewall.allowSegmentTooltip", { defaultValue: "Allow incoming and outgoing connections" });
    if (action === "deny") return t("apps.firewall.blockSegmentTooltip", { defaultValue: "Block incoming and outgoing connections" });
    return value === "auto"
      ? t("apps.firewall.askSegmentAutoTooltip")
      : t("apps.firewall.askSegmentTooltip", { defaultValue: "Always ask for approval on new connections" });
  };
  return (
    <div role="radiogroup" aria-label={t("apps.firewall.advancedTitle")} className="inline-flex rounded-md border border-border" onClick={stop}>
      {SEGMENTS.map(({ action, icon: Icon, tint, label }) => {
        const pressed = !unavailable && value === action;
        return (
          <span key={action} className="inline-flex">
            <Tip label={tooltip(action)} side="bottom">
              <button
                type="button"
                role="radio"
                aria-checked={pressed}
                aria-label={tooltip(action)}
                disabled={off}
                onClick={() => {
                  if (!pressed && !unavailable) onActionChange(action);
                }}
                className={cx("inline-flex h-7 items-center gap-1 text-xs disabled:opacity-50", withLabels ? "px-2" : "px-1.5", pressed && tint)}
              >
                <Icon className="h-3.5 w-3.5" aria-hidden />
                {withLabels && t(label[0], { defaultValue: label[1] })}
              </button>
            </Tip>
            {action === "allow" && onTemporaryAllow && (
              <Menu.Root>
                <Menu.Trigger asChild disabled={off}>
                  <button
                    type="button"
                    aria-label={t("connectionRequest.allowTemporarily")}
                    data-pressed={value === "allow"}
                    disabled={off}
                    className={cx("inline-flex h-7 items-center px-1 disabled:opacity-50", value === "allow" && !unavailable && "tint-success text-success")}
                  >
                    <ChevronDown className="h-3 w-3" aria-hidden />
                  </button>
                </Menu.Trigger>
                <Menu.Portal>
                  <Menu.Content className="z-50 min-w-[11rem] rounded-md border border-border bg-popover p-1 text-sm shadow-md" onClick={stop}>
                    <DurationMenuItems onChoose={onTemporaryAllow} />
                  </Menu.Content>
                </Menu.Portal>
              </Menu.Root>
            )}
          </span>
        );
      })}
    </div>
  );
}
