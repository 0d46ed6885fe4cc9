import { useEffect } from "react";
import { onTrayRoute, setTrayLabels, setTraySecurityCount } from "../bridge/shell-commands";
import type { Translate } from "../i18n";
import { securityEventsStore, unreviewedAttentionCount } from "../stores/security-events-store";
import { useStoreValue } from "../stores/store";

export function trayLabels(t: Translate) {
  return {
    open: t("tray.open"),
    exit: t("tray.exit"),
    pendingApprovals: t("tray.pendingApprovals"),
    securityEvents: t("tray.securityEvents"),
    connected: t("tray.status.connected"),
    disconnected: t("tray.status.disconnected"),
    emergencyStop: t("tray.status.emergencyStop"),
    attention: t("tray.status.attention"),
    hintTitle: t("tray.hint.title"),
    hintBody: t("tray.hint.body"),
  };
}

/** Feeds the notification-area icon its texts and count and routes its menu commands. */
export function useTrayFeed(t: Translate, language: string, navigateTo: (path: string) => void): void {
  const attention = useStoreValue(securityEventsStore, unreviewedAttentionCount);
  useEffect(() => {
    setTrayLabels(trayLabels(t)).catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [language]);
  useEffect(() => {
    setTraySecurityCount(attention).catch(() => undefined);
  }, [attention]);
  useEffect(() => {
    const offPending = onTrayRoute("tray://open-pending-requests", () => navigateTo("/pending"));
    const offSecurity = onTrayRoute("tray://open-security-events", () => navigateTo("/security"));
    return () => {
      offPending();
      offSecurity();
    };
  }, [navigateTo]);
}
