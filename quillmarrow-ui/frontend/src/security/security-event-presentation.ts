import { MonitorSmartphone, Radar, RadioTower, Router, ScanSearch, ShieldQuestionMark, Split, Waypoints, type LucideIcon } from "lucide-react";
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

export type BandTone = "success" | "info" | "warning" | "destructive";
const BAND_TONES: Record<SeverityBand, BandTone> = { info: "success", notice: "info", warning: "warning", high: "destructive" };
const BAND_LABELS: Record<SeverityBand, string> = { info: "Info", notice: "Notice", warning: "Warning", high: "High" };

/** The colour a band is drawn in: its badge, its solid bar and border, and its icon background at 15 %. */
export const bandTone = (band: SeverityBand): BandTone => BAND_TONES[band];
export const bandLabel = (t: Translate, band: SeverityBand) => t(`security.severity.${band}`, { defaultValue: BAND_LABELS[band] });
export const BAND_SOLID: Record<BandTone, string> = { success: "bg-success", info: "bg-info", warning: "bg-warning", destructive: "bg-destructive" };
export const BAND_TEXT: Record<BandTone, string> = { success: "text-success", info: "text-info", warning: "text-warning", destructive: "text-destructive" };
export const BAND_BORDER: Record<BandTone, string> = { success: "border-success", info: "border-info", warning: "border-warning", destructive: "border-destructive" };

// Port scans below this score read as probes.
const PORT_SCAN_SCORE = 60;

export interface CategoryRow {
  /** the row's own key: the category, "portProbe", or "unknown" for the fallback row */
  key: string;
  icon: LucideIcon;
  title: string;
  explanation: string;
}

const CATEGORY_TABLE: Record<string, { icon: LucideIcon; title: string; explanation: string }> = {
  routerKeyFirstObserved: {
    icon: Router,
    title: "New router key detected",
    explanation:
      "Quillmarrow confirmed a public key it had not previously recorded. This can happen when you join another network or a device adds a key. This observation alone does not indicate an attack.",
  },
  routerSshAvailable: {
    icon: Router,
    title: "SSH is available on your router",
    explanation: "Quillmarrow confirmed SSH twice. There was no recent check showing SSH as unavailable, so this is the first known result.",
  },
  routerSshEnabled: {
    icon: Router,
    title: "SSH became available on your router",
    explanation:
      "Quillmarrow connected to SSH twice after this router had previously refused connections on this network. Check whether someone intentionally enabled remote access.",
  },
  routerSshKeyObserved: {
    icon: Router,
    title: "Your router showed another type of SSH key",
    explanation: "Quillmarrow confirmed a new type of SSH key twice. Routers can use several key types. Your previously remembered keys have not changed.",
  },
  routerSshKeyChanged: {
    icon: Router,
    title: "Your router’s SSH security key changed",
    explanation: "Quillmarrow confirmed a different SSH key twice. A router reset or replacement can also change this key.",
  },
  routerTlsKeyObserved: {
    icon: Router,
    title: "Your router’s HTTPS security key changed",
    explanation:
      "Quillmarrow confirmed a different HTTPS key. Routers often create a new key after a reset or update, so Quillmarrow saved it as the new remembered key.",
  },
  gatewayMacChange: {
    icon: Router,
    title: "Gateway MAC changed",
    explanation:
      "Quillmarrow confirmed that the hardware address used by your gateway changed. A router replacement, failover, or address rotation can cause this. This change alone does not establish an attack.",
  },
  ipAddressConflict: {
    icon: Waypoints,
    title: "IP address conflict",
    explanation:
      "Quillmarrow confirmed conflicting hardware-address activity for the same local IP within a short period. This can indicate ARP or ND spoofing; an ordinary one-way DHCP reassignment is not reported.",
  },
  macFanout: {
    icon: Split,
    title: "One device claims many IPs",
    explanation: "A single hardware address was recently confirmed for unusually many IPv4 addresses, a pattern typical of ARP spoofing tools.",
  },
  rogueRouter: {
    icon: RadioTower,
    title: "Unexpected router appeared",
    explanation: "A device is advertising itself as a router without being your known gateway. Rogue routers can intercept your traffic.",
  },
  portProbe: {
    icon: Radar,
    title: "Blocked attempts to reach several ports",
    explanation:
      "A device tried several closed ports on this computer in a short time. Windows blocked the attempts because nothing was listening or a firewall rule refused them. Quillmarrow only recorded them.",
  },
  portScan: {
    icon: Radar,
    title: "Port scan detected",
    explanation:
      "A device tried many different ports on this computer in a short time. Windows blocked the attempts; Quillmarrow only recorded them. Scanning tools do this to find open services. Check that you know the source.",
  },
  sensitivePortProbe: {
    icon: ScanSearch,
    title: "Blocked attempts to reach a watched service",
    explanation:
      "A device repeatedly tried to reach a service Quillmarrow watches on this computer. Windows blocked the attempts; Quillmarrow only recorded them. Devices you know often do this while browsing the network. Look closer if you do not recognize the source.",
  },
  newDevice: { icon: MonitorSmartphone, title: "New device on network", explanation: "A device joined your local network for the first time." },
};

const FALLBACK_ROW = { icon: ShieldQuestionMark, title: "Security event", explanation: "An unrecognized security event reported by the service." };

/** The router detections the Settings dialog can switch, in the order it lists them. */
export const ROUTER_EVENT_CATEGORIES = [
  "routerKeyFirstObserved",
  "routerSshAvailable",
  "routerSshEnabled",
  "routerSshKeyObserved",
  "routerSshKeyChanged",
  "routerTlsKeyObserved",
] as const;

const hasRow = (category: string) => Object.prototype.hasOwnProperty.call(CATEGORY_TABLE, category);

/** The row of a category, or the fallback row for one this build does not know. */
export function categoryPresentation(t: Translate, category: string): CategoryRow {
  if (!hasRow(category)) {
    return {
      key: "unknown",
      icon: FALLBACK_ROW.icon,
      title: t("security.category.unknown.title", { defaultValue: FALLBACK_ROW.title }),
      explanation: t("security.category.unknown.explanation", { defaultValue: FALLBACK_ROW.explanation }),
    };
  }
  const row = CATEGORY_TABLE[category];
  const explanationKey = category === "gatewayMacChange" ? "explanationNotice" : "explanation";
  return {
    key: category,
    icon: row.icon,
    title: t(`security.category.${category}.title`, { defaultValue: row.title }),
    explanation: t(`security.category.${category}.${explanationKey}`, { defaultValue: row.explanation }),
  };
}

export const categoryTitle = (t: Translate, category: string): string => categoryPresentation(t, category).title;

/** The presentation row an event is shown with: a weak port scan is a probe. */
export const presentationCategory = (event: Pick<SecurityEvent, "category" | "severity">) =>
  event.category === "portScan" && event.severity < PORT_SCAN_SCORE ? "portProbe" : event.category;

export const eventPresentation = (t: Translate, event: Pick<SecurityEvent, "category" | "severity">) => categoryPresentation(t, presentationCategory(event));

/** A window of seconds in whole minutes where it is one, else in seconds. */
export function evidenceWindowText(t: Translate, seconds: number): string {
  if (seconds >= 60 && seconds % 60 === 0) {
    const count = seconds / 60;
    return t("security.summary.minutes", { count, defaultValue: count === 1 ? "{{count}} minute" : "{{count}} minutes" });
  }
  return t("security.summary.seconds", { count: seconds, defaultValue: seconds === 1 ? "{{count}} second" : "{{count}} seconds" });
}

/** The line under an event's title: the blocked attempts of a watched service, else the service's own detail. */
export function securityEventSummary(t: Translate, event: SecurityEvent): string {
  const subject = watchedServiceSubject(event);
  const count = event.evidenceAttemptCount;
  if (!subject || !(count > 0) || !(event.evidenceWindowSeconds > 0)) return event.detail;
  const window = evidenceWindowText(t, event.evidenceWindowSeconds);
  if (subject.protocol === "tcp") {
    return t("security.summary.blockedConnections", {
      count,
      window,
      defaultValue: count === 1 ? "Windows blocked {{count}} connection attempt within {{window}}." : "Windows blocked {{count}} connection attempts within {{window}}.",
    });
  }
  return t("security.summary.blockedPackets", {
    count,
    window,
    defaultValue: count === 1 ? "Windows blocked {{count}} packet within {{window}}." : "Windows blocked {{count}} packets within {{window}}.",
  });
}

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
