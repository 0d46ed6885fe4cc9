import { invoke, listen } from "./native-bridge";
import { asRecord, flag, text } from "../lib/normalise";
import { logError } from "../lib/log-bridge";

export interface WindowsNotificationAction {
  actionId: string;
  title: string;
  style?: string;
}
export interface WindowsNotificationRequest {
  notificationId: string;
  title?: string;
  subtitle?: string;
  body?: string;
  attribution?: string;
  preExpanded?: boolean;
  iconDataUrl?: string;
  iconName?: string;
  actions?: WindowsNotificationAction[];
}
export interface NotificationActionEvent {
  actionId: string;
  notificationId: string;
}
export interface TrayLabels {
  open: string;
  exit: string;
  pendingApprovals: string;
  securityEvents: string;
  connected: string;
  disconnected: string;
  emergencyStop: string;
  attention: string;
  hintTitle: string;
  hintBody: string;
}
export interface UiSettings {
  closeToTray: boolean;
  minimizeToTray: boolean;
  runOnStartup: boolean;
  trayHintShown: boolean;
}
export interface UserFormatLocale {
  locale: string;
  hourCycle: "h12" | "h23";
}

export async function showWindowsNotification(request: WindowsNotificationRequest): Promise<boolean> {
  try {
    await invoke("show_windows_notification", { request });
    return true;
  } catch (failure) {
    logError(`Failed to show interactive Quillmarrow notification ${String(failure)}`);
    return false;
  }
}

export async function removeWindowsNotification(notificationId: string): Promise<void> {
  await invoke("remove_windows_notification", { notificationId }).catch(() => undefined);
}

let actionRegistration: Promise<unknown> | null = null;
const actionListeners = new Set<(event: NotificationActionEvent) => void>();

export function onNotificationAction(listener: (event: NotificationActionEvent) => void): () => void {
  const entry = (event: NotificationActionEvent) => listener(event);
  actionListeners.add(entry);
  actionRegistration ??= listen("notification://action", (payload) => {
    const record = asRecord(payload);
    const event = { actionId: text(record.actionId), notificationId: text(record.notificationId) };
    for (const each of [...actionListeners]) each(event);
  }).catch(() => undefined);
  return () => actionListeners.delete(entry);
}

export const setTrayLabels = (labels: TrayLabels) => invoke("set_tray_labels", { labels });
export const setTraySecurityCount = (count: number) => invoke("set_tray_security_count", { count });

/** Listens to a tray menu route; the removal takes effect once the registration has completed. */
export function onTrayRoute(event: string, handler: () => void): () => void {
  let removed = false;
  let unlisten: (() => void) | null = null;
  listen(event, () => handler()).then(
    (stop) => {
      if (removed) stop();
      else unlisten = stop;
    },
    () => undefined,
  );
  return () => {
    removed = true;
    unlisten?.();
  };
}

export async function getUiSettings(): Promise<UiSettings> {
  const record = asRecord(await invoke("get_ui_settings"));
  return {
    closeToTray: flag(record.closeToTray),
    minimizeToTray: flag(record.minimizeToTray),
    runOnStartup: flag(record.runOnStartup),
    trayHintShown: flag(record.trayHintShown),
  };
}

export async function getUserFormatLocale(): Promise<UserFormatLocale | null> {
  const reply = await invoke("get_user_format_locale");
  if (reply === null || typeof reply !== "object") return null;
  const record = asRecord(reply);
  const locale = text(record.locale);
  if (!locale) return null;
  return { locale, hourCycle: record.hourCycle === "h12" ? "h12" : "h23" };
}

export const setCloseToTray = (enabled: boolean) => invoke("set_close_to_tray", { enabled });
export const setMinimizeToTray = (enabled: boolean) => invoke("set_minimize_to_tray", { enabled });
export const setRunOnStartup = (enabled: boolean) => invoke("set_run_on_startup", { enabled });
