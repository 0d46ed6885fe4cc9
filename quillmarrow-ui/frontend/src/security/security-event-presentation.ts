import type { Translate } from "../i18n";
import type { SecurityEvent } from "./security-event-records";
import { SWEEP_SUBJECT_KEY, watchedServiceName, watchedServiceSubject, type WatchedServicePolicy } from "./watched-services";

export type SeverityBand = "info" | "notice" | "warning" | "high";

export function severityBand(score: number): SeverityBand {
  if (score >= 80) return "high";
  if (score >= 40) return "warning";
  if (score >= 30) return "notice";
  return "info";
}

export const isInformationalBand = (band: SeverityBand) => band === "info" || band === "notice";

// Port scans below this score read as probes.
const PORT_SCAN_SCORE = 60;

const CATEGORY_TITLES: Record<string, string> = {
  routerKeyFirstObserved: "New router key detected",
  routerSshAvailable: "SSH is available on your router",
  routerSshEnabled: "SSH became available on your router",
  routerSshKeyObserved: "Your router showed another type of SSH key",
  routerSshKeyChanged: "Your router’s SSH security key changed",
  routerTlsKeyObserved: "Your router’s HTTPS security key changed",
  gatewayMacChange: "Gateway MAC changed",
  ipAddressConflict: "IP address conflict",
  macFanout: "One device claims many IPs",
  rogueRouter: "Unexpected router appeared",
  portProbe: "Blocked attempts to reach several ports",
  portScan: "Port scan detected",
  sensitivePortProbe: "Blocked attempts to reach a watched service",
  newDevice: "New device on network",
};

/** The title of a category's row, or of the fallback row for one this build does not know. */
export function categoryTitle(t: Translate, category: string): string {
  const english = Object.prototype.hasOwnProperty.call(CATEGORY_TITLES, category) ? CATEGORY_TITLES[category] : undefined;
  if (english === undefined) return t("security.category.unknown.title", { defaultValue: "Security event" });
  return t(`security.category.${category}.title`, { defaultValue: english });
}

/** The presentation row an event is shown with: a weak port scan is a probe. */
export const presentationCategory = (event: Pick<SecurityEvent, "category" | "severity">) =>
  event.category === "portScan" && event.severity < PORT_SCAN_SCORE ? "portProbe" : event.category;

export function securityEventTitle(t: Translate, event: SecurityEvent, policies: readonly WatchedServicePolicy[]): string {
  if (event.category !== "sensitivePortProbe") return categoryTitle(t, presentationCategory(event));
  if (event.subjectKey === SWEEP_SUBJECT_KEY) {
    return t("security.category.sensitivePortProbe.sweepTitle", { defaultValue: "Blocked attempts to reach several watched services" });
  }
  const subject = watchedServiceSubject(event);
  if (subject) {
    return t("security.category.sensitivePortProbe.serviceTitle", {
      service: watchedServiceName(t, subject, policies),
      defaultValue: "Blocked attempts to reach {{service}}",
    });
  }
  return categoryTitle(t, event.category);
}
