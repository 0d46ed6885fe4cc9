import * as Popover from "@radix-ui/react-popover";
import { CircleCheck, CircleDashed, CircleHelp, CircleSlash, Clock, Split } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { setAppFirewallPolicy } from "../../apps/app-commands";
import type { AppRecord } from "../../apps/app-record";
import { FirewallActionToggle, type ToggleAction } from "../../firewall/FirewallActionToggle";
import { useT, type Translate } from "../../i18n";
import { isFirewallEditable, isUserApp } from "../../lib/app-identity";
import { failureText } from "../../lib/normalise";
import { Badge, Button } from "../../ui/primitives";
import { updateCachedApp } from "./realtime-caches";

type PolicyKind = "temporary" | "allow" | "deny" | "ask" | "mixed" | "none";

export function policyKind(app: AppRecord | undefined): PolicyKind {
  const policy = app?.firewallPolicy;
  if (!policy) return "none";
  if (policy.temporary) return "temporary";
  if (policy.incoming !== policy.outgoing) return "mixed";
  return policy.incoming === "auto" ? "none" : policy.incoming;
}

const KIND = {
  temporary: { icon: Clock, tone: "text-success", label: ["realtime.policy.temporaryShort", "Temporary access"] },
  allow: { icon: CircleCheck, tone: "text-success", label: ["apps.firewall.allow", "Allow"] },
  deny: { icon: CircleSlash, tone: "text-destructive", label: ["apps.firewall.block", "Block"] },
  ask: { icon: CircleHelp, tone: "text-warning", label: ["apps.firewall.ask", "Ask"] },
  mixed: { icon: Split, tone: "text-muted-foreground", label: ["apps.firewall.mixedPolicy", "Incoming and outgoing settings are different"] },
  none: { icon: CircleDashed, tone: "text-muted-foreground", label: ["realtime.policy.none", "None"] },
} as const;

export const policyName = (t: Translate, kind: PolicyKind) => t(KIND[kind].label[0], { defaultValue: KIND[kind].label[1] });

/** Swallows the click that follows a press outside an open popover, so it does not reach the row under it. */
function swallowNextClick() {
  const swallow = (event: MouseEvent) => {
    event.stopPropagation();
    event.preventDefault();
    stop();
  };
  const stop = () => {
    window.removeEventListener("click", swallow, true);
    clearTimeout(timer);
  };
  const timer = setTimeout(stop, 1000);
  window.addEventListener("click", swallow, true);
}

export function FirewallSettingsPopover({
  app,
  connected,
  onOpenChange,
  onChanged,
}: {
  app: AppRecord | undefined;
  connected: boolean;
  onOpenChange?: (open: boolean) => void;
  onChanged: () => void;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const kind = policyKind(app);
  const { icon: Icon, tone } = KIND[kind];
  const title = t("realtime.policy.title");
  const policy = app?.firewallPolicy;
  const editable = !!app && !!policy && isFirewallEditable(app);
  const content = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const reportOpen = useRef(onOpenChange);
  reportOpen.current = onOpenChange;
  const change = (next: boolean) => {
    setOpen(next);
    reportOpen.current?.(next);
  };
  // a press outside closes the popover at once, and the click it becomes reaches nothing
  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (!target || content.current?.contains(target) || trigger.current?.contains(target)) return;
      setOpen(false);
      reportOpen.current?.(false);
      swallowNextClick();
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [open]);
  const choose = async (action: ToggleAction) => {
    if (!app) return;
    change(false);
    setSaving(true);
    try {
      updateCachedApp(await setAppFirewallPolicy(app.appId, { incoming: action, outgoing: action }));
      onChanged();
    } catch (failure) {
      toast.error(failureText(failure));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Popover.Root open={open} onOpenChange={change}>
      <Popover.Trigger asChild ref={trigger}>
        <Button variant="ghost" size="icon" aria-label={`${title}: ${policyName(t, kind)}`} title={`${title}: ${policyName(t, kind)}`} onClick={(event) => event.stopPropagation()} data-testid="firewall-settings">
          <Icon className={`h-4 w-4 ${tone}`} aria-hidden />
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          ref={content}
          align="end"
          sideOffset={4}
          className="z-50 flex w-72 flex-col gap-2 rounded-md border border-border bg-popover p-3 text-sm text-popover-foreground shadow-md"
          onClick={(event) => event.stopPropagation()}
          onInteractOutside={(event) => event.preventDefault()}
          data-testid="firewall-popover"
        >
          <div className="font-semibold">{title}</div>
          <FirewallActionToggle
            value={kind === "temporary" ? "allow" : kind === "none" ? "auto" : kind}
            disabled={!connected || saving || !editable}
            unavailable={!!app && !isUserApp(app)}
            withLabels
            onActionChange={(action) => void choose(action)}
          />
          {kind === "mixed" && <Badge tone="outline" className="self-start">{t("appInfo.firewall.mixed")}</Badge>}
          <p className="text-xs text-muted-foreground">{t("realtime.policy.scope")}</p>
          {kind === "temporary" && <p className="text-xs text-muted-foreground">{t("realtime.policy.temporary")}</p>}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
