import type { Translate } from "../../../i18n";
import type { DiscardCause } from "../../../discards/discard-records";
import type { OverviewSection } from "../discard-view";

// The overview's fixed texts: the causes and the sections, each as a key and its English default.

interface CauseTexts {
  label: [string, string];
  help: [string, string];
  basis: [string, string];
}

const CAUSES: Record<DiscardCause, CauseTexts> = {
  blockingRule: {
    label: ["discards.overview.cause.blocking", "Packets blocked by rules"],
    help: ["discards.overview.cause.blockingHelp", "Packets that Windows reported as blocked by a rule. Known background traffic is counted separately."],
    basis: ["discards.overview.cause.blockingBasis", "Windows reported a blocking rule for each event in this category. Known background traffic is counted separately."],
  },
  background: {
    label: ["discards.overview.cause.background", "Known background traffic"],
    help: ["discards.overview.cause.backgroundHelp", "Routine network traffic that matched a known pattern after it was recorded."],
    basis: ["discards.overview.cause.backgroundBasis", "After you requested this overview, Quillmarrow compared saved events with enabled patterns for routine network traffic."],
  },
  transportFailure: {
    label: ["discards.overview.cause.transport", "Could not reach an app"],
    help: ["discards.overview.cause.transportHelp", "Incoming traffic Windows could not deliver to an app. This often happens when no app is listening."],
    basis: [
      "discards.overview.cause.transportBasis",
      "Windows could not deliver this incoming traffic to an app. This often happens when nothing is listening on the requested port. The Event log keeps the exact Windows reason.",
    ],
  },
  unclassified: {
    label: ["discards.overview.cause.unclassified", "Not yet explained"],
    help: ["discards.overview.cause.unclassifiedHelp", "Quillmarrow saved the event but does not have enough information to explain why it was discarded."],
    basis: [
      "discards.overview.cause.unclassifiedBasis",
      "The saved information does not clearly explain why Windows discarded this traffic. Quillmarrow leaves it unexplained instead of guessing.",
    ],
  },
};

const lookup = (t: Translate, [key, english]: [string, string], values: Record<string, unknown> = {}) => t(key, { ...values, defaultValue: english });

export const causeLabel = (t: Translate, cause: DiscardCause) => lookup(t, CAUSES[cause].label);
export const causeHelp = (t: Translate, cause: DiscardCause) => lookup(t, CAUSES[cause].help);
export const causeBasis = (t: Translate, cause: DiscardCause) => lookup(t, CAUSES[cause].basis);

interface SectionTexts {
  nav: [string, string];
  title: [string, string];
  description: [string, string];
  empty: [string, string];
}

const SECTIONS: Record<OverviewSection, SectionTexts> = {
  glance: {
    nav: ["discards.overview.nav.glance", "At a glance"],
    title: ["discards.overview.glance.title", "At a glance"],
    description: ["discards.overview.glance.description", "The largest contributors in each category. Open a category on the left for its full list."],
    empty: ["discards.overview.glance.empty", "Nothing in this period could be grouped by app, address, port, or rule."],
  },
  rules: {
    nav: ["discards.overview.nav.rules", "Blocking rules"],
    title: ["discards.overview.rules.title", "Rules that blocked traffic"],
    description: ["discards.overview.rules.description", "The rules Windows reported for packets in the rule-blocked category. Known background traffic is listed separately."],
    empty: ["discards.overview.rules.empty", "No blocking rule information was saved"],
  },
  appsInbound: {
    nav: ["discards.overview.nav.inbound", "Inbound"],
    title: ["discards.overview.apps.inboundTitle", "Apps with blocked inbound traffic"],
    description: ["discards.overview.apps.inboundDescription", "Apps that incoming traffic was trying to reach when Windows blocked it."],
    empty: ["discards.overview.apps.inboundEmpty", "No inbound traffic was linked to an app"],
  },
  appsOutbound: {
    nav: ["discards.overview.nav.outbound", "Outbound"],
    title: ["discards.overview.apps.outboundTitle", "Apps with blocked outbound traffic"],
    description: ["discards.overview.apps.outboundDescription", "Apps that tried to connect to another device or service when Windows blocked the traffic."],
    empty: ["discards.overview.apps.outboundEmpty", "No outbound traffic was linked to an app"],
  },
  sourcesInbound: {
    nav: ["discards.overview.nav.sources", "Sources"],
    title: ["discards.overview.sources.title", "Where blocked inbound traffic came from"],
    description: [
      "discards.overview.sources.description",
      "Devices and internet addresses that sent traffic to this PC. A device name shows Quillmarrow's current match and may have changed since the event.",
    ],
    empty: ["discards.overview.sources.empty", "No inbound sources were recorded"],
  },
  destinationsOutbound: {
    nav: ["discards.overview.nav.destinations", "Destinations"],
    title: ["discards.overview.destinations.title", "Where blocked outbound traffic was going"],
    description: ["discards.overview.destinations.description", "Devices and internet addresses that apps on this PC tried to reach."],
    empty: ["discards.overview.destinations.empty", "No outbound destinations were recorded"],
  },
  portsInbound: {
    nav: ["discards.overview.nav.localPorts", "Local"],
    title: ["discards.overview.inboundPorts.title", "Local ports contacted by inbound traffic"],
    description: [
      "discards.overview.inboundPorts.description",
      "TCP and UDP ports that incoming traffic tried to reach on this PC. A listed port does not mean an app was listening.",
    ],
    empty: ["discards.overview.inboundPorts.empty", "No inbound TCP or UDP ports"],
  },
  portsOutbound: {
    nav: ["discards.overview.nav.remotePorts", "Remote"],
    title: ["discards.overview.outboundPorts.title", "Remote ports contacted by outbound traffic"],
    description: [
      "discards.overview.outboundPorts.description",
      "TCP and UDP ports that apps on this PC tried to reach. Names such as HTTPS show a common use for the port, not proof of the remote app.",
    ],
    empty: ["discards.overview.outboundPorts.empty", "No outbound TCP or UDP services"],
  },
  icmp: {
    nav: ["discards.overview.nav.icmp", "Other messages"],
    title: ["discards.overview.icmp.title", "Other network messages (ICMP)"],
    description: ["discards.overview.icmp.description", "Network control and diagnostic messages such as ping. These messages use types instead of TCP or UDP ports."],
    empty: ["discards.overview.icmp.empty", "No ICMP discard activity"],
  },
  background: {
    nav: ["discards.overview.nav.background", "Background traffic"],
    title: ["discards.overview.background.title", "Known background traffic"],
    description: [
      "discards.overview.background.description",
      "When you open this page, Quillmarrow compares saved events with known routine traffic patterns. This work happens after capture and does not slow live packet handling.",
    ],
    empty: ["discards.overview.background.empty", "No enabled background pattern matched this period."],
  },
};

export const sectionNav = (t: Translate, section: OverviewSection) => lookup(t, SECTIONS[section].nav);
export const sectionTitle = (t: Translate, section: OverviewSection) => lookup(t, SECTIONS[section].title);
export const sectionEmpty = (t: Translate, section: OverviewSection) => lookup(t, SECTIONS[section].empty);

export function sectionDescription(t: Translate, section: OverviewSection, catalogIncomplete: boolean): string {
  if (section === "rules" && catalogIncomplete) {
    return t("discards.overview.rules.descriptionIncomplete", {
      defaultValue:
        "The rules Windows reported for packets in the rule-blocked category. Known background traffic is listed separately. Filter identification encountered limits or errors during this service session. Some owners may be unavailable.",
    });
  }
  return lookup(t, SECTIONS[section].description);
}

/** "just now", minutes, hours and minutes, days and hours since the last sighting. */
export function agoText(t: Translate, lastSeen: number, now: number, locale: string): string {
  const number = (value: number) => new Intl.NumberFormat(locale).format(value);
  const minutes = Math.floor(Math.max(0, now - lastSeen) / 60_000);
  if (minutes < 1) return t("discards.overview.apps.justNow");
  if (minutes < 60) return t("discards.overview.apps.minutesAgo", { count: minutes, formatted: number(minutes) });
  const hours = Math.floor(minutes / 60);
  const restMinutes = minutes % 60;
  if (hours < 24) {
    return restMinutes === 0
      ? t("discards.overview.apps.hoursAgo", { hours: number(hours) })
      : t("discards.overview.apps.hoursMinutesAgo", { hours: number(hours), minutes: number(restMinutes) });
  }
  const days = Math.floor(hours / 24);
  const restHours = hours % 24;
  return restHours === 0 ? t("discards.overview.apps.daysAgo", { days: number(days) }) : t("discards.overview.apps.daysHoursAgo", { days: number(days), hours: number(restHours) });
}
