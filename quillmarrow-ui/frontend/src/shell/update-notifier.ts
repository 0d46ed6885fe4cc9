import { listen } from "../bridge/native-bridge";
import { onNotificationAction, showWindowsNotification, type WindowsNotificationRequest } from "../bridge/shell-commands";
import { activeTranslate, type Translate } from "../i18n";
import { errorText, logDebug } from "../lib/log-bridge";
import { asRecord } from "../lib/normalise";
import { parseUpdateRelease, updateStore, type UpdateRelease } from "../stores/update-store";

export const updateNotificationId = (release: Pick<UpdateRelease, "version" | "isBeta">) =>
  `update-${release.version.replace(/\./g, "-")}-${release.isBeta ? "beta" : "stable"}`;

export function updateNotificationRequest(t: Translate, release: UpdateRelease): WindowsNotificationRequest {
  const channel = release.isBeta ? t("updates.channel.beta") : t("updates.channel.stable");
  return {
    notificationId: updateNotificationId(release),
    title: t("updates.notification.title"),
    subtitle: t("updates.notification.release", { version: release.version, channel }),
    body: release.shortDescription,
    actions: [{ actionId: "details", title: t("updates.notification.details") }],
  };
}

function notifyRelease(payload: unknown): void {
  const release = parseUpdateRelease(asRecord(payload).release);
  if (!release.version) {
    logDebug("Ignored an update notice without a version");
    return;
  }
  void showWindowsNotification(updateNotificationRequest(activeTranslate, release));
}

/** New-release notifications; any click on one opens the Update dialog. Returns the stop function. */
export function startUpdateNotifier(openUpdateDialog: () => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void updateStore.initialize();
  listen("update://available", notifyRelease).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (failure) => logDebug(`Could not listen for updates: ${errorText(failure)}`),
  );
  const offActions = onNotificationAction(({ notificationId }) => {
    if (notificationId.startsWith("update-")) openUpdateDialog();
  });
  return () => {
    stopped = true;
    unlisten?.();
    offActions();
  };
}
