import { invoke } from "../bridge/native-bridge";
import { asRecord, flag, flagDefaultTrue, isRecord, num, parseJsonText, text } from "../lib/normalise";
import { isFirewallDuration, type FirewallDuration } from "./durations";

export interface FirewallApprovalsSettings {
  enabled: boolean;
  signedPolicy: "microsoft" | "allSigned" | "none";
  autoAllowWhenClientClosed: boolean;
  defaultAllowDuration: FirewallDuration;
}
export interface EmergencyStopState {
  active: boolean;
  configured: boolean;
  available: boolean;
}
export interface PendingFirewallRequest {
  appId: number;
  appIdentityId: number;
  name: string;
  path: string;
  iconToken: string;
  iconRevision: number;
  signatureStatus: string;
  inbound: boolean;
  outbound: boolean;
  protocol: number;
  pendingCount: number;
  attemptCount: number;
  firstSeen: number;
  lastSeen: number;
  appExists: boolean;
  remoteEndpoints: string[];
  remoteNames: string[];
}
export interface TemporaryGrantResult {
  temporary: boolean;
  duration?: FirewallDuration;
  remainingSeconds: number;
}
export type FirewallAction = "allow" | "deny" | "ignore" | "dismiss";

const call = async (command: string, args?: Record<string, unknown>) => asRecord(parseJsonText(await invoke(command, args)));

export function normaliseApprovals(reply: unknown): FirewallApprovalsSettings {
  const record = asRecord(reply);
  const policy = record.signedPolicy;
  return {
    enabled: flagDefaultTrue(record.enabled),
    signedPolicy: policy === "microsoft" || policy === "allSigned" ? policy : "none",
    autoAllowWhenClientClosed: flag(record.autoAllowWhenClientClosed),
    defaultAllowDuration: isFirewallDuration(record.defaultAllowDuration) ? record.defaultAllowDuration : "always",
  };
}

export function normaliseEmergencyStop(reply: unknown): EmergencyStopState {
  const record = asRecord(reply);
  return { active: flag(record.active), configured: flag(record.configured), available: flag(record.available) };
}

export function normalisePendingRequest(item: Record<string, unknown>): PendingFirewallRequest {
  const iconToken = text(item.iconToken);
  return {
    appId: num(item.appId),
    appIdentityId: num(item.appIdentityId),
    name: text(item.name),
    path: text(item.path),
    iconToken: iconToken || "default:win32",
    iconRevision: num(item.iconRevision),
    signatureStatus: text(item.signatureStatus),
    inbound: flag(item.inbound),
    outbound: flag(item.outbound),
    protocol: num(item.protocol),
    pendingCount: num(item.pendingCount),
    attemptCount: num(item.attemptCount),
    firstSeen: num(item.firstSeen),
    lastSeen: num(item.lastSeen),
    appExists: flagDefaultTrue(item.appExists),
    remoteEndpoints: Array.isArray(item.remoteEndpoints) ? item.remoteEndpoints.filter((e): e is string => typeof e === "string") : [],
    remoteNames: Array.isArray(item.remoteNames) ? item.remoteNames.map((n) => text(n)) : [],
  };
}

export const getFirewallApprovals = async () => normaliseApprovals(await call("get_firewall_approvals"));

export const setFirewallApprovals = async (settings: FirewallApprovalsSettings) =>
  normaliseApprovals(
    await call("set_firewall_approvals", {
      enabled: settings.enabled,
      signedPolicy: settings.signedPolicy,
      autoAllowWhenClientClosed: settings.autoAllowWhenClientClosed,
      defaultAllowDuration: settings.defaultAllowDuration,
    }),
  );

export async function setTemporaryFirewallGrant(appIdentityId: number, duration: FirewallDuration | "none"): Promise<TemporaryGrantResult> {
  const sent = duration === "none" || duration === "always" ? "" : duration;
  const record = await call("set_temporary_firewall_grant", { appIdentityId, duration: sent });
  const result: TemporaryGrantResult = { temporary: flag(record.temporary), remainingSeconds: num(record.remainingSeconds) };
  if (isFirewallDuration(record.duration)) result.duration = record.duration;
  return result;
}

export const getEmergencyStop = async () => normaliseEmergencyStop(await call("get_emergency_stop"));
export const setEmergencyStop = async (enabled: boolean) => normaliseEmergencyStop(await call("set_emergency_stop", { enabled }));

export async function listPendingFirewallRequests(): Promise<PendingFirewallRequest[]> {
  const record = await call("list_pending_firewall_requests");
  return Array.isArray(record.requests) ? record.requests.filter(isRecord).map(normalisePendingRequest) : [];
}

export async function resolveFirewallRequest(appIdentityId: number, action: FirewallAction, duration: FirewallDuration = "always") {
  const sent = action === "allow" && duration !== "always" ? duration : "";
  const record = await call("resolve_firewall_request", { appIdentityId, action, duration: sent });
  return { resolved: num(record.resolved), pendingCount: num(record.pendingCount) };
}

export async function resolveFirewallRequests(appIdentityIds: number[], action: FirewallAction) {
  const record = await call("resolve_firewall_requests", { appIdentityIds, action });
  return { resolved: num(record.resolved), failed: num(record.failed), pendingCount: num(record.pendingCount) };
}
