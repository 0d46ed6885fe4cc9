import { useEffect } from "react";
import { onNotificationAction, removeWindowsNotification, showWindowsNotification } from "../bridge/shell-commands";
import { resolveFirewallRequest, type PendingFirewallRequest } from "../firewall/firewall-commands";
import type { Translate } from "../i18n";
import { appLabel } from "../lib/app-identity";
import { errorText, logDebug } from "../lib/log-bridge";
import { pendingApprovalsStore } from "../stores/pending-approvals-store";
import { pendingRequestIconDataUrl } from "./notification-icon";

const EPISODES_KEY = "quillmarrow.pending-notification-episodes.v1";
const MAX_EPISODES = 1024;
let memoryCopy: string[] = [];

export const episodeKey = (request: PendingFirewallRequest) => `${request.appIdentityId}:${request.firstSeen}`;

export function readEpisodes(): string[] {
  try {
    const stored = localStorage.getItem(EPISODES_KEY);
    if (stored === null) return memoryCopy;
    const parsed: unknown = JSON.parse(stored);
    return Array.isArray(parsed) ? parsed.filter((k): k is string => typeof k === "string") : [];
  } catch {
    return memoryCopy;
  }
}

export function writeEpisodes(keys: string[]): void {
  memoryCopy = keys.slice(-MAX_EPISODES);
  try {
    if (memoryCopy.length === 0) localStorage.removeItem(EPISODES_KEY);
    else localStorage.setItem(EPISODES_KEY, JSON.stringify(memoryCopy));
  } catch {
    // the in-memory copy stands in
  }
}

function notificationBody(t: Translate, request: PendingFirewallRequest): string {
  const parts: string[] = [];
  if (request.inbound && request.outbound) parts.push(t("pending.notification.directionBoth", { defaultValue: "Incoming and outgoing connections" }));
  else if (request.inbound) parts.push(t("pending.notification.directionIncoming", { defaultValue: "Incoming connection" }));
  else parts.push(t("pending.notification.directionOutgoing", { defaultValue: "Outgoing connection" }));
  if (request.signatureStatus === "valid") parts.push(t("pending.notification.appSigned", { defaultValue: "App is signed" }));
  else if (request.signatureStatus === "invalid") parts.push(t("appInfo.signature.invalid"));
  else if (request.signatureStatus === "unsigned") parts.push(t("pending.notification.appUnsigned", { defaultValue: "App is not signed" }));
  if (request.attemptCount > 1) parts.push(t("pending.notification.attempts", { count: request.attemptCount, defaultValue: "{{count}} attempts" }));
  return parts.join(" · ");
}

async function showRequest(t: Translate, request: PendingFirewallRequest): Promise<boolean> {
  const label = appLabel(request.name, request.path);
  return showWindowsNotification({
    notificationId: `firewall-${request.appIdentityId}`,
    title: label === "—" ? t("common.unknown") : label,
    subtitle: t("pending.notification.wantsNetwork", { defaultValue: "Wants to communicate over the network." }),
    body: notificationBody(t, request),
    attribution: t("pending.notification.attribution", { defaultValue: "Quillmarrow firewall" }),
    preExpanded: true,
    iconDataUrl: await pendingRequestIconDataUrl(request.iconToken),
    actions: [
      { actionId: "allow", title: t("pending.actions.allow"), style: "success" },
      { actionId: "deny", title: t("pending.actions.deny") },
      { actionId: "details", title: t("pending.actions.details") },
    ],
  });
}

async function reconcileAndNotify(t: Translate): Promise<void> {
  const snapshot = pendingApprovalsStore.getSnapshot();
  if (snapshot.status !== "ready") return;
  const listed = new Set(snapshot.requests.map(episodeKey));
  const stored = readEpisodes();
  const kept = stored.filter((key) => listed.has(key));
  for (const key of stored.filter((k) => !listed.has(k))) {
    const id = Number(key.split(":")[0]);
    if (Number.isInteger(id) && id > 0) await removeWindowsNotification(`firewall-${id}`);
  }
  writeEpisodes(kept);
  for (const request of snapshot.requests) {
    const key = episodeKey(request);
    if (readEpisodes().includes(key)) continue;
    if (await showRequest(t, request)) writeEpisodes([...readEpisodes(), key]);
  }
}

const firewallId = (notificationId: string) => {
  const match = /^firewall-(\d+)$/.exec(notificationId);
  const id = match ? Number(match[1]) : 0;
  return id > 0 ? id : 0;
};

/** Pending-request notifications: one per episode, removed once the request is no longer pending. */
export function usePendingNotifications(t: Translate, openConnectionRequest: (id: number) => void): void {
  useEffect(() => {
    let chain = Promise.resolve();
    const queue = () => {
      chain = chain.then(() => reconcileAndNotify(t)).catch((failure) => logDebug(`Could not show a notification: ${errorText(failure)}`));
    };
    const offStore = pendingApprovalsStore.subscribe(queue);
    queue();
    const offAction = onNotificationAction(async ({ actionId, notificationId }) => {
      const id = firewallId(notificationId);
      if (!id) return;
      try {
        if (actionId === "allow" || actionId === "deny") {
          writeEpisodes(readEpisodes().filter((key) => !key.startsWith(`${id}:`)));
          try {
            await resolveFirewallRequest(id, actionId, "always");
            await removeWindowsNotification(`firewall-${id}`);
          } finally {
            await pendingApprovalsStore.refresh();
          }
        } else if (actionId === "details" || actionId === "open") {
          await pendingApprovalsStore.refresh();
          openConnectionRequest(id);
        }
      } catch (failure) {
        logDebug(`Could not handle notification action: ${errorText(failure)}`);
      }
    });
    return () => {
      offStore();
      offAction();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
