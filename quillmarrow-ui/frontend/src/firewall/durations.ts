import type { Translate } from "../i18n";

export const FIREWALL_DURATIONS = ["5m", "15m", "30m", "1h", "3h", "6h", "12h", "untilExit", "always"] as const;
export type FirewallDuration = (typeof FIREWALL_DURATIONS)[number];
export const TEMPORARY_DURATIONS = FIREWALL_DURATIONS.filter((d) => d !== "always");

const SECONDS: Partial<Record<FirewallDuration, number>> = {
  "5m": 300, "15m": 900, "30m": 1800, "1h": 3600, "3h": 10800, "6h": 21600, "12h": 43200,
};

export const isFirewallDuration = (value: unknown): value is FirewallDuration =>
  typeof value === "string" && (FIREWALL_DURATIONS as readonly string[]).includes(value);

export const firewallDurationSeconds = (token: FirewallDuration): number | undefined => SECONDS[token];

export function formatFirewallDuration(t: Translate, token: FirewallDuration): string {
  if (token === "untilExit") return t("apps.firewall.duration.untilExit", { defaultValue: "Until the app exits" });
  if (token === "always") return t("apps.firewall.duration.always", { defaultValue: "Always" });
  const seconds = SECONDS[token] ?? 0;
  if (seconds < 3600) {
    return t("apps.firewall.duration.minutes", { count: seconds / 60, defaultValue: "{{count}} minutes" });
  }
  const hours = seconds / 3600;
  return t("apps.firewall.duration.hours", { count: hours, defaultValue: hours === 1 ? "{{count}} hour" : "{{count}} hours" });
}

export function formatTimeLeft(t: Translate, token: FirewallDuration, remainingSeconds: number): string {
  if (token === "untilExit") return t("apps.firewall.duration.untilExitShort", { defaultValue: "Until it exits" });
  const roundHalfUp = (value: number) => Math.floor(value + 0.5);
  if (remainingSeconds >= 3600) {
    return t("apps.firewall.duration.hoursLeft", { count: roundHalfUp(remainingSeconds / 3600), defaultValue: "{{count}} h left" });
  }
  if (remainingSeconds >= 60) {
    return t("apps.firewall.duration.minutesLeft", { count: roundHalfUp(remainingSeconds / 60), defaultValue: "{{count}} min left" });
  }
  return t("apps.firewall.duration.secondsLeft", {
    count: Math.max(0, roundHalfUp(remainingSeconds)),
    defaultValue: "{{count}} s left",
  });
}
