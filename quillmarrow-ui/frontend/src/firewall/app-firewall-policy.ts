import { asRecord, flag, flagDefaultTrue, num } from "../lib/normalise";
import { isFirewallDuration, type FirewallDuration } from "./durations";

export type RuleAction = "allow" | "deny" | "ask" | "auto";

export interface AppFirewallPolicy {
  incoming: RuleAction;
  outgoing: RuleAction;
  hasRule: boolean;
  userEditable: boolean;
  temporary?: true;
  temporaryDuration?: FirewallDuration;
  temporaryRemainingSeconds?: number;
}

const ruleAction = (value: unknown): RuleAction => (value === "allow" || value === "deny" || value === "ask" ? value : "auto");

/** `incoming` and `outgoing` are the saved rule; a running grant shows only in the temporary fields. */
export function normaliseFirewallPolicy(reply: unknown): AppFirewallPolicy {
  const record = asRecord(reply);
  const policy: AppFirewallPolicy = {
    incoming: ruleAction(record.incoming),
    outgoing: ruleAction(record.outgoing),
    hasRule: flag(record.hasRule),
    userEditable: flagDefaultTrue(record.userEditable),
  };
  if (record.temporary === true && isFirewallDuration(record.temporaryDuration)) {
    policy.temporary = true;
    policy.temporaryDuration = record.temporaryDuration;
    policy.temporaryRemainingSeconds = num(record.temporaryRemainingSeconds);
  }
  return policy;
}
