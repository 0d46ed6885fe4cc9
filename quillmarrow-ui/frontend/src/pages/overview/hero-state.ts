export type HeroState = "high" | "warning" | "ok" | "checking";

export interface HeroInputs {
  connected: boolean;
  confirmed: boolean;
  firewallEnabled: boolean;
  trafficStopped: boolean;
  level: "high" | "warning" | "ok";
  reviewCount: number;
  pendingCount: number;
  securityReady: boolean;
}

export function heroState(input: HeroInputs): { state: HeroState; protectionProblem: boolean } {
  const protectionProblem = input.confirmed && (!input.firewallEnabled || input.trafficStopped);
  let state: HeroState;
  if (input.level === "high") state = "high";
  else if (input.level === "warning" || input.pendingCount > 0 || protectionProblem) state = "warning";
  else if (input.confirmed && input.securityReady) state = "ok";
  else state = "checking";
  return { state, protectionProblem };
}
