import * as Popover from "@radix-ui/react-popover";
import { CircleCheck, CircleHelp, CircleMinus, CircleSlash, Timer, TriangleAlert, type LucideIcon } from "lucide-react";
import { memo, useEffect, useRef, useState, type MouseEvent } from "react";
import type { AppRecord } from "../../apps/app-record";
import type { FirewallDuration } from "../../firewall/durations";
import { FirewallActionToggle, type ToggleAction } from "../../firewall/FirewallActionToggle";
import { TemporaryGrantPanel } from "../../firewall/TemporaryGrant";
import { useT, type Translate } from "../../i18n";
import { isFirewallEditable, isUserApp } from "../../lib/app-identity";
import { Tip } from "../../ui/overlays";
import { Badge, cx } from "../../ui/primitives";
import { grantRunning, policySummary, toggleValue } from "./apps-model";
import { swallowNextClick } from "./swallow-next-click";

interface ButtonLook {
  icon: LucideIcon;
  tone: string;
  text: string;
}

function buttonLook(t: Translate, app: AppRecord): ButtonLook {
  if (grantRunning(app)) return { icon: Timer, tone: "text-success", text: t("realtime.policy.temporaryShort") };
  switch (toggleValue(app)) {
    case "allow": return { icon: CircleCheck, tone: "text-success", text: t("apps.firewall.allow") };
    case "deny": return { icon: CircleSlash, tone: "text-failed", text: t("apps.firewall.block") };
    case "ask": return { icon: CircleHelp, tone: "text-warning", text: t("apps.firewall.ask") };
    case "mixed": return { icon: TriangleAlert, tone: "text-warning", text: t("apps.firewall.mixedPolicy") };
    default: return { icon: CircleMinus, tone: "text-muted-foreground", text: t("realtime.policy.none", { defaultValue: "None" }) };
  }
}

// keys stay unstopped: the row acts only on its own keys, and the popover's Escape is heard on the document
const keepInside = (event: MouseEvent) => event.stopPropagation();

export const AppFirewallButton = memo(function AppFirewallButton({
  app,
  pending,
  connected,
  onAction,
  onGrant,
}: {
  app: AppRecord;
  pending: boolean;
  connected: boolean;
  onAction: (app: AppRecord, action: ToggleAction) => void;
  onGrant: (app: AppRecord, duration: FirewallDuration) => void;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const endSwallow = useRef<(() => void) | null>(null);
  const content = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  useEffect(() => () => endSwallow.current?.(), []);
  useEffect(() => {
    if (!open) return;
    // before anything else sees the press: the primitive only learns of it when the click has reached the row
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (content.current?.contains(target) || trigger.current?.contains(target))) return;
      endSwallow.current?.();
      endSwallow.current = swallowNextClick();
      setOpen(false);
    };
    window.addEventListener("pointerdown", onPress, true);
    return () => window.removeEventListener("pointerdown", onPress, true);
  }, [open]);
  const look = buttonLook(t, app);
  const label = `${t("apps.firewall.advancedTitle")}: ${look.text}`;
  const editable = isFirewallEditable(app);
  const controllable = isUserApp(app);
  const running = grantRunning(app);
  const choose = (action: ToggleAction) => {
    setOpen(false);
    onAction(app, action);
  };
  const Icon = look.icon;
  return (
    <span onClick={keepInside} style={{ opacity: pending ? 0.6 : 1 }} data-pending={pending} className="inline-flex">
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Tip label={label} hidden={open}>
          <Popover.Trigger asChild>
            <button
              ref={trigger}
              type="button"
              aria-label={label}
              data-testid="app-firewall-button"
              className="inline-flex h-8 max-w-[11rem] items-center gap-1.5 rounded-md border border-border bg-background px-2 text-xs hover:bg-accent"
            >
              <Icon className={cx("h-4 w-4 shrink-0", look.tone)} aria-hidden />
              <span dir="auto" className="truncate">{look.text}</span>
            </button>
          </Popover.Trigger>
        </Tip>
        <Popover.Portal>
          <Popover.Content
            side="bottom"
            align="end"
            sideOffset={4}
            ref={content}
            data-testid="app-firewall-popover"
            className="z-50 flex w-80 flex-col gap-3 rounded-md border border-border bg-popover p-3 text-sm text-popover-foreground shadow-md"
            onClick={keepInside}
            // focus on the panel, not its first segment, whose tooltip would then take the first Escape
            onOpenAutoFocus={(event) => {
              event.preventDefault();
              content.current?.focus();
            }}
            tabIndex={-1}
          >
            <div className="font-medium">{t("apps.firewall.advancedTitle")}</div>
            <div className="self-start">
              <FirewallActionToggle
                value={toggleValue(app)}
                withLabels
                disabled={pending || !editable || !connected}
                unavailable={!controllable}
                onActionChange={choose}
              />
            </div>
            {policySummary(app.firewallPolicy) === "mixed" && !running && (
              <Badge tone="outline" className="self-start border-warning text-warning">
                {t("appInfo.firewall.mixed")}
              </Badge>
            )}
            {running && editable && controllable && (
              <TemporaryGrantPanel
                policy={app.firewallPolicy}
                disabled={pending || !connected}
                onGrant={(duration) => {
                  setOpen(false);
                  onGrant(app, duration);
                }}
                onMakePermanent={() => choose("allow")}
                onSwitchToAsk={() => choose("ask")}
              />
            )}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </span>
  );
});
