import { onNotificationAction, showWindowsNotification, type WindowsNotificationRequest } from "../bridge/shell-commands";
import { onSecurityEventsChanged, type SecuritySignal } from "../bridge/service-events";
import { activeTranslate, type Translate } from "../i18n";
import { errorText, logDebug } from "../lib/log-bridge";
import { getSecurityEventDetail } from "../security/security-commands";
import { securityEventTitle } from "../security/security-event-presentation";
import type { SecurityEvent } from "../security/security-event-records";
import { watchedServiceName, watchedServiceSubject, type WatchedServicePolicy } from "../security/watched-services";
import { securityEventsStore } from "../stores/security-events-store";
import { bringMainWindowForward } from "./window-forward";

const ATTENTION_SEVERITY = 40;
const ALERT_SEVERITY = 80;
const BLOCKED_ATTEMPT_CATEGORIES = ["portScan", "sensitivePortProbe"];

/** Whether a signal asks for a notification before its event is fetched. */
export const wantsNotification = (signal: SecuritySignal) =>
  signal.requiresAttention && signal.id > 0 && (signal.notify ?? signal.severity >= ATTENTION_SEVERITY);

function subjectOf(t: Translate, event: SecurityEvent): string {
  return event.deviceName || event.ip || event.category || t("security.notification.unknownSubject", { defaultValue: "Network activity" });
}

interface BlockedWording {
  title: string;
  subtitle: string;
  body: string;
}

function blockedAttemptWording(t: Translate, event: SecurityEvent, subject: string, policies: readonly WatchedServicePolicy[]): BlockedWording | null {
  if (!BLOCKED_ATTEMPT_CATEGORIES.includes(event.category)) return null;
  const title = t("security.notification.blockedTitle", { defaultValue: "Blocked connection attempts" });
  const service = watchedServiceSubject(event);
  if (!service) return { title, subtitle: subject, body: securityEventTitle(t, event, []) };
  const name = watchedServiceName(t, service, policies);
  const attempts = event.evidenceAttemptCount;
  let body: string;
  if (attempts > 0 && service.protocol === "tcp") {
    body = t("security.notification.blockedConnections", {
      count: attempts,
      source: subject,
      service: name,
      defaultValue:
        attempts === 1
          ? "{{source}} tried once to reach {{service}} on this computer. Windows blocked the attempt."
          : "{{source}} tried {{count}} times to reach {{service}} on this computer. Windows blocked every attempt.",
    });
  } else {
    body = t("security.notification.blockedService", {
      source: subject,
      service: name,
      defaultValue: "{{source}} tried to reach {{service}} on this computer. Windows blocked every attempt.",
    });
  }
  return { title, subtitle: `${subject} · ${name}`, body };
}

/** The notification for a signal and its freshly fetched event, or null when it is not to be shown. */
export function securityNotificationRequest(
  t: Translate,
  signal: SecuritySignal,
  event: SecurityEvent,
  policies: readonly WatchedServicePolicy[],
): WindowsNotificationRequest | null {
  const gatewayChange = event.category === "gatewayMacChange" && signal.notify === true;
  if (!(event.id > 0) || event.muted || event.acknowledged || signal.notify === false) return null;
  if (!gatewayChange && event.severity < ATTENTION_SEVERITY) return null;
  const subject = subjectOf(t, event);
  const blocked = blockedAttemptWording(t, event, subject, policies);
  let title: string;
  let body: string;
  if (gatewayChange) {
    title = t("security.category.gatewayMacChange.title", { defaultValue: "Gateway MAC changed" });
    body = t("security.notification.gatewayMacChanged");
  } else {
    title =
      blocked?.title ??
      (event.severity >= ALERT_SEVERITY
        ? t("security.notification.alertTitle", { defaultValue: "Security alert" })
        : t("security.notification.warningTitle", { defaultValue: "Security warning" }));
    body = blocked?.body ?? (event.detail || event.category || t("security.notification.body", { defaultValue: "Network activity needs your attention." }));
  }
  return {
    notificationId: `security-${event.id}`,
    title,
    subtitle: blocked?.subtitle ?? subject,
    body,
    preExpanded: true,
    iconName: "security",
    actions: [
      { actionId: "details", title: t("security.notification.details", { defaultValue: "View details" }) },
      { actionId: "dismiss", title: t("security.notification.dismiss", { defaultValue: "Dismiss" }) },
    ],
  };
}

// The detection settings are not loaded here, so services without a predefined
// name are named by their identity text.
const NO_POLICIES: readonly WatchedServicePolicy[] = [];

async function notifySignal(signal: SecuritySignal): Promise<void> {
  try {
    const { event } = await getSecurityEventDetail(signal.id);
    const request = securityNotificationRequest(activeTranslate, signal, event, NO_POLICIES);
    if (request) await showWindowsNotification(request);
  } catch (failure) {
    logDebug(`Could not show a security notification: ${errorText(failure)}`);
  }
}

export const securityEventId = (notificationId: string) => {
  const match = /^security-(\d+)$/.exec(notificationId);
  const id = match ? Number(match[1]) : 0;
  return id > 0 ? id : 0;
};

async function handleAction(actionId: string, id: number, openSecurityEvent: (id: number) => void): Promise<void> {
  if (actionId !== "details" && actionId !== "open") return;
  try {
    bringMainWindowForward();
    await securityEventsStore.refresh();
    openSecurityEvent(id);
  } catch (failure) {
    logDebug(`Could not handle notification action: ${errorText(failure)}`);
  }
}

/** Security-event notifications and their clicks; returns the stop function. */
export function startSecurityNotifications(openSecurityEvent: (eventId: number) => void): () => void {
  const offSignals = onSecurityEventsChanged(({ events }) => {
    // each signal runs on its own; one slow detail fetch holds up no other
    for (const signal of events) if (wantsNotification(signal)) void notifySignal(signal);
  });
  const offActions = onNotificationAction(({ actionId, notificationId }) => {
    const id = securityEventId(notificationId);
    if (id) void handleAction(actionId, id, openSecurityEvent);
  });
  return () => {
    offSignals();
    offActions();
  };
}
