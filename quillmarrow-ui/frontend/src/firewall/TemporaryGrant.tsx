import * as HoverCard from "@radix-ui/react-hover-card";
import * as Progress from "@radix-ui/react-progress";
import { Timer } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { useT, type Translate } from "../i18n";
import { Button } from "../ui/primitives";
import type { AppFirewallPolicy } from "./app-firewall-policy";
import { FIREWALL_DURATIONS, firewallDurationSeconds, formatFirewallDuration, formatTimeLeft, isFirewallDuration, type FirewallDuration } from "./durations";

interface GrantProps {
  policy: AppFirewallPolicy | null | undefined;
  disabled?: boolean;
  onGrant: (duration: FirewallDuration) => void;
  onMakePermanent: () => void;
  onSwitchToAsk: () => void;
}

const COUNTDOWN_STEP_MS = 10_000;

/** Remaining seconds of a running grant, counted down in 10-second steps between refreshes. */
export function useGrantCountdown(active: boolean, startSeconds: number): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    setElapsed(0);
    if (!active) return;
    const start = performance.now();
    const timer = setInterval(() => setElapsed(Math.floor((performance.now() - start) / 1000)), COUNTDOWN_STEP_MS);
    return () => clearInterval(timer);
  }, [active, startSeconds]);
  return Math.max(0, startSeconds - elapsed);
}

export function revertPolicyText(t: Translate, policy: AppFirewallPolicy): string {
  if (policy.incoming !== policy.outgoing) return "your saved incoming and outgoing rules";
  if (policy.incoming === "allow") return t("apps.firewall.allow", { defaultValue: "Allow" });
  if (policy.incoming === "deny") return t("apps.firewall.block", { defaultValue: "Block" });
  if (policy.incoming === "ask") return t("apps.firewall.ask", { defaultValue: "Ask" });
  return t("apps.firewall.temporary.revertAuto", { defaultValue: "asking you again" });
}

export const grantProgress = (duration: FirewallDuration, remaining: number): number | null => {
  const total = firewallDurationSeconds(duration);
  return total === undefined ? null : Math.min(100, Math.max(0, (remaining / total) * 100));
};

const runningGrant = (policy: AppFirewallPolicy | null | undefined) =>
  policy && policy.temporary === true && policy.temporaryDuration ? policy.temporaryDuration : null;

export function TemporaryGrantPanel({ policy, disabled = false, onGrant, onMakePermanent, onSwitchToAsk }: GrantProps) {
  const t = useT();
  const selectId = useId();
  const duration = runningGrant(policy);
  const remaining = useGrantCountdown(duration !== null, policy?.temporaryRemainingSeconds ?? 0);
  if (!policy || !duration) return null;
  const label = formatFirewallDuration(t, duration);
  const progress = grantProgress(duration, remaining);
  const timeLeft = formatTimeLeft(t, duration, remaining);
  return (
    <div className="flex flex-col gap-2 text-sm">
      <div className="flex items-center gap-2 font-medium">
        <Timer className="h-4 w-4 text-warning" aria-hidden />
        {t("apps.firewall.temporary.activeTitle", { duration: label, defaultValue: "Temporarily allowed for {{duration}}" })}
      </div>
      <p className="text-muted-foreground">
        {t("apps.firewall.temporary.revertsTo", { policy: revertPolicyText(t, policy), defaultValue: "Reverts to {{policy}} when it ends." })}
      </p>
      <Progress.Root aria-label="Time remaining" aria-valuetext={timeLeft} value={progress} className="relative h-2 overflow-hidden rounded-full bg-muted">
        <Progress.Indicator className="h-full bg-warning" style={{ width: progress === null ? "40%" : `${progress}%` }} />
      </Progress.Root>
      <label htmlFor={selectId}>Change to</label>
      <select
        id={selectId}
        className="h-8 rounded-md border border-border bg-background px-2"
        value={duration}
        disabled={disabled}
        onChange={(event) => {
          const choice = event.target.value;
          if (!choice || choice === duration || !isFirewallDuration(choice)) return;
          if (choice === "always") onMakePermanent();
          else onGrant(choice);
        }}
      >
        {FIREWALL_DURATIONS.map((token) => (
          <option key={token} value={token}>
            {formatFirewallDuration(t, token)}
          </option>
        ))}
      </select>
      <Button variant="outline" size="sm" disabled={disabled} onClick={onSwitchToAsk}>
        Switch to Ask
      </Button>
    </div>
  );
}

export function TemporaryGrantControl(props: GrantProps) {
  const t = useT();
  const duration = runningGrant(props.policy);
  const remaining = useGrantCountdown(duration !== null, props.policy?.temporaryRemainingSeconds ?? 0);
  if (!duration) return null;
  const label = `${formatTimeLeft(t, duration, remaining)}. ${t("apps.firewall.temporary.activeLabel", {
    duration: formatFirewallDuration(t, duration),
    defaultValue: "Temporarily allowed for {{duration}}. Open temporary rule controls.",
  })}`;
  return (
    <HoverCard.Root openDelay={0} closeDelay={200}>
      <HoverCard.Trigger asChild>
        <Button variant="outline" size="icon" aria-label={label} className="text-warning">
          <Timer className="h-4 w-4" aria-hidden />
        </Button>
      </HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content side="bottom" align="end" className="z-50 w-72 rounded-md border border-border bg-popover p-3 shadow-md">
          <TemporaryGrantPanel {...props} />
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  );
}
