import type { Translate } from "../../../i18n";
import {
  attributionLabel,
  effectiveFilter,
  filterOwner,
  filterStatusLabel,
  type DiscardOverview,
  type OverviewAddress,
  type OverviewApp,
  type OverviewIcmp,
  type OverviewPort,
  type OverviewRule,
} from "../../../discards/discard-overview-records";
import { processDisplayName, type DiscardCause, type DiscardDirection, type DiscardFilters } from "../../../discards/discard-records";
import { formatCount } from "../../../lib/traffic-formatters";
import { icmpTypeLabel, protocolEndpointLabel, protocolName } from "../../../traffic/ip-protocols";
import type { OverviewSection } from "../discard-view";
import { causeBasis, causeHelp, causeLabel } from "./overview-texts";

// Every overview entry as one row model: the texts it shows and the selection it opens.

export type Fact = { label: string; value: string } | { label: string; count: number } | { label: string; time: number };

export interface Selection {
  title: string;
  description: string;
  facts: Fact[];
  explanation: string;
  filters: Partial<DiscardFilters>;
}

export interface RowBadge {
  text: string;
  tone: "destructive" | "success" | "outline";
}

export interface OverviewRow {
  key: string;
  primary: string;
  secondary: string;
  packets: number;
  events: number;
  lastSeen: number;
  iconToken?: string;
  badges: RowBadge[];
  app?: OverviewApp;
  selection: () => Selection;
}

export type ListSection = Exclude<OverviewSection, "glance" | "background">;

interface Context {
  t: Translate;
  locale: string;
}

const tx = (t: Translate, key: string, english: string, values: Record<string, unknown> = {}) => t(key, { ...values, defaultValue: english });
const packetsFact = (c: Context, packets: number): Fact => ({ label: tx(c.t, "discards.overview.packetCount", "Packets"), count: packets });
const ruleLinkedFact = (c: Context, packets: number): Fact => ({ label: tx(c.t, "discards.overview.ruleLinked", "Linked to blocking rules"), count: packets });
const lastSeenFact = (c: Context, time: number): Fact => ({ label: tx(c.t, "discards.overview.lastSeen", "Last seen"), time });
const backgroundFact = (c: Context, packets: number): Fact => ({ label: tx(c.t, "discards.overview.backgroundPackets", "Known background traffic"), count: packets });
const peersFact = (c: Context, peers: number): Fact => ({ label: tx(c.t, "discards.overview.peers", "Different addresses"), count: peers });

function rulesBadge(c: Context, packets: number): RowBadge[] {
  return packets > 0 ? [{ text: tx(c.t, "discards.overview.rulePackets", "{{formatted}} linked to rules", { formatted: formatCount(packets, c.locale) }), tone: "destructive" }] : [];
}
function backgroundBadge(c: Context, packets: number): RowBadge[] {
  return packets > 0 ? [{ text: tx(c.t, "discards.overview.backgroundBadge", "{{formatted}} background", { formatted: formatCount(packets, c.locale) }), tone: "success" }] : [];
}

export function causeSelection(t: Translate, cause: DiscardCause, packets: number): Selection {
  return {
    title: causeLabel(t, cause),
    description: causeHelp(t, cause),
    facts: [{ label: tx(t, "discards.overview.packetCount", "Packets"), count: packets }],
    explanation: causeBasis(t, cause),
    filters: { cause },
  };
}

function appRow(c: Context, app: OverviewApp): OverviewRow {
  const inbound = app.direction === "inbound";
  const primary = app.displayName || processDisplayName(app.processPath) || tx(c.t, "discards.top.unknownApp", "Unknown app");
  const hosts = formatCount(app.distinctRemotes, c.locale);
  const ports = formatCount(app.distinctPorts, c.locale);
  return {
    key: `${app.appIdentityId}|${app.processPath}`,
    primary,
    secondary: inbound
      ? tx(c.t, "discards.overview.inboundAppEvidence", "{{hosts}} sources · {{ports}} local ports", { hosts, ports })
      : tx(c.t, "discards.overview.outboundAppEvidence", "{{hosts}} destinations · {{ports}} destination ports", { hosts, ports }),
    packets: app.packets,
    events: app.events,
    lastSeen: app.lastSeen,
    iconToken: app.iconToken || "default:unknown",
    badges: rulesBadge(c, app.blockingPackets),
    app,
    selection: () => ({
      title: primary,
      description: app.processPath || tx(c.t, "discards.overview.noCapturedPath", "No app location was saved. Quillmarrow linked the traffic using the blocking rule."),
      facts: [
        packetsFact(c, app.packets),
        ruleLinkedFact(c, app.blockingPackets),
        inbound
          ? { label: tx(c.t, "discards.overview.sourceCount", "Sources"), count: app.distinctRemotes }
          : { label: tx(c.t, "discards.overview.destinationCount", "Destinations"), count: app.distinctRemotes },
        inbound
          ? { label: tx(c.t, "discards.overview.localPortCount", "Local ports"), count: app.distinctPorts }
          : { label: tx(c.t, "discards.overview.destinationPorts", "Destination ports"), count: app.distinctPorts },
        lastSeenFact(c, app.lastSeen),
      ],
      explanation: tx(c.t, "discards.overview.appBasis", "This entry groups traffic using the app information saved with each event. Open the matching events to see the full details."),
      filters: { direction: app.direction, appIdentityId: app.appIdentityId, processPath: app.processPath },
    }),
  };
}

/** The packets no app was linked to, below the application rows. */
export function unattributedRow(c: Context, direction: DiscardDirection, packets: number): OverviewRow {
  const inbound = direction === "inbound";
  return {
    key: `unattributed|${direction}`,
    primary: tx(c.t, "discards.overview.apps.unattributed", "Not linked to an app"),
    secondary: inbound
      ? tx(c.t, "discards.overview.apps.unattributedInboundDescription", "Blocked before Quillmarrow could identify a receiving app")
      : tx(c.t, "discards.overview.apps.unattributedOutboundDescription", "No app information was saved with these packets"),
    packets,
    events: 0,
    lastSeen: 0,
    iconToken: "default:unknown",
    badges: [],
    selection: () => ({
      title: inbound
        ? tx(c.t, "discards.overview.apps.unattributedInboundTitle", "Blocked inbound traffic not linked to an app")
        : tx(c.t, "discards.overview.apps.unattributedOutboundTitle", "Blocked outbound traffic not linked to an app"),
      description: inbound
        ? tx(c.t, "discards.overview.apps.unattributedInboundDetail", "Windows blocked these packets before Quillmarrow could identify a receiving app.")
        : tx(c.t, "discards.overview.apps.unattributedOutboundDetail", "Quillmarrow did not receive enough app information with these packets."),
      facts: [packetsFact(c, packets)],
      explanation: inbound
        ? tx(
            c.t,
            "discards.overview.apps.unattributedInboundBasis",
            "This is common when traffic is blocked before it reaches an app, such as a connection to a port where no app is listening.",
          )
        : tx(
            c.t,
            "discards.overview.apps.unattributedOutboundBasis",
            "The event is still available by destination, port, rule, and other saved details even though its app could not be identified.",
          ),
      filters: { direction, appIdentityId: 0, processPath: "" },
    }),
  };
}

function addressRow(c: Context, entry: OverviewAddress): OverviewRow {
  const named = entry.deviceName || entry.dnsName;
  const primary = named || entry.ip || tx(c.t, "common.unknown", "Unknown");
  const zone = entry.zone === "internet" ? "Internet" : "LAN";
  return {
    key: `${entry.direction}|${entry.ip}`,
    primary,
    secondary: [named ? entry.ip : "", zone].filter(Boolean).join(" · "),
    packets: entry.packets,
    events: entry.events,
    lastSeen: entry.lastSeen,
    badges: [...rulesBadge(c, entry.blockingPackets), ...backgroundBadge(c, entry.backgroundPackets)],
    selection: () => ({
      title: named || entry.ip,
      description: entry.ip,
      facts: [
        packetsFact(c, entry.packets),
        { label: tx(c.t, "discards.overview.direction", "Direction"), value: entry.direction },
        ruleLinkedFact(c, entry.blockingPackets),
        backgroundFact(c, entry.backgroundPackets),
        lastSeenFact(c, entry.lastSeen),
      ],
      explanation: entry.deviceName
        ? tx(
            c.t,
            "discards.overview.deviceNameBasis",
            "The device name is Quillmarrow's current match for this local address. The device using the address may have changed since the event.",
          )
        : tx(c.t, "discards.overview.remoteBasis", "This entry groups saved events that have the same remote IP address and direction."),
      filters: { direction: entry.direction, remoteAddr: entry.ip },
    }),
  };
}

function portRow(c: Context, entry: OverviewPort): OverviewRow {
  const inbound = entry.direction === "inbound";
  const label = protocolEndpointLabel(entry.protocol, entry.port);
  const peers = tx(c.t, "discards.overview.peerCount", "{{formatted}} peers", { formatted: formatCount(entry.distinctPeers, c.locale) });
  return {
    key: `${entry.direction}|${entry.protocol}|${entry.port}`,
    primary: label,
    secondary: [entry.service, peers].filter(Boolean).join(" · "),
    packets: entry.packets,
    events: entry.events,
    lastSeen: entry.lastSeen,
    badges: [...rulesBadge(c, entry.blockingPackets), ...backgroundBadge(c, entry.backgroundPackets)],
    selection: () => ({
      title: label,
      description: entry.service || protocolName(entry.protocol),
      facts: [
        packetsFact(c, entry.packets),
        peersFact(c, entry.distinctPeers),
        ruleLinkedFact(c, entry.blockingPackets),
        backgroundFact(c, entry.backgroundPackets),
        lastSeenFact(c, entry.lastSeen),
      ],
      explanation: inbound
        ? tx(c.t, "discards.overview.localPortBasis", "This is the local port that incoming traffic tried to reach. It does not mean an app was listening on that port.")
        : tx(
            c.t,
            "discards.overview.remotePortBasis",
            "This is the remote port that an app tried to reach. A service name such as HTTPS shows a common use for the port, not proof of the remote app.",
          ),
      filters: inbound
        ? { direction: "inbound", protocol: entry.protocol, localPort: entry.port }
        : { direction: "outbound", protocol: entry.protocol, remotePort: entry.port },
    }),
  };
}

function icmpRow(c: Context, entry: OverviewIcmp): OverviewRow {
  const label = `${protocolName(entry.protocol)} ${icmpTypeLabel(entry.protocol, entry.type)}`;
  const direction = entry.direction === "inbound" ? tx(c.t, "common.inbound", "Inbound") : tx(c.t, "common.outbound", "Outbound");
  return {
    key: `${entry.direction}|${entry.protocol}|${entry.type}`,
    primary: label,
    secondary: `${direction} · ${formatCount(entry.distinctPeers, c.locale)} ${tx(c.t, "discards.overview.peers", "peers")}`,
    packets: entry.packets,
    events: entry.events,
    lastSeen: entry.lastSeen,
    badges: [],
    selection: () => ({
      title: label,
      description: `${entry.direction} · ${protocolName(entry.protocol)}`,
      facts: [packetsFact(c, entry.packets), peersFact(c, entry.distinctPeers), lastSeenFact(c, entry.lastSeen)],
      explanation: tx(c.t, "discards.overview.icmpBasis", "ICMP messages, including ping, use a message type instead of a TCP or UDP port."),
      filters: { direction: entry.direction, protocol: entry.protocol, localPort: entry.type },
    }),
  };
}

const hasSnapshot = (id: string) => id !== "" && id !== "0";

function rulePrimary(c: Context, rule: OverviewRule): string {
  const attribution = rule.recordedAttribution;
  if (attribution?.purpose === "emergencyStop") return tx(c.t, "discards.overview.emergencyStop", "Quillmarrow emergency stop");
  if (attribution) return tx(c.t, "discards.overview.quillMarrowRule", "Quillmarrow block rule");
  const effective = effectiveFilter(rule.historicalFilter, rule.filter);
  return effective.filterName || attributionLabel(effective.attribution);
}

function ruleRow(c: Context, rule: OverviewRule): OverviewRow {
  const effective = effectiveFilter(rule.historicalFilter, rule.filter);
  const attribution = rule.recordedAttribution;
  const resolved = (rule.historicalFilter?.resolved ?? false) || rule.filter.resolved;
  const copies = rule.runtimeFilterIds;
  const filterId = effective.filterId || rule.filter.filterId;
  const primary = rulePrimary(c, rule);
  const statusLabel = filterStatusLabel(c.t, rule.filter.status);
  const owner = resolved ? filterOwner(effective) : statusLabel;
  const notAvailable = tx(c.t, "common.notAvailable", "Not available");
  return {
    key: hasSnapshot(rule.filterSnapshotId) ? rule.filterSnapshotId : String(filterId),
    primary,
    secondary: attribution ? tx(c.t, "discards.overview.recordedRule", "Quillmarrow saved this rule when the traffic was blocked") : owner,
    packets: rule.packets,
    events: rule.events,
    lastSeen: rule.lastSeen,
    badges: [
      copies > 1
        ? { text: tx(c.t, "discards.overview.ruleVersions", "{{formatted}} rule versions", { formatted: formatCount(copies, c.locale) }), tone: "outline" }
        : { text: `ID ${filterId}`, tone: "outline" },
    ],
    selection: () => {
      const recordedOwner = attribution
        ? "Quillmarrow"
        : rule.historicalFilter?.resolved
          ? filterOwner(rule.historicalFilter)
          : notAvailable;
      const facts: Fact[] = [packetsFact(c, rule.packets)];
      if (copies > 1) facts.push({ label: tx(c.t, "discards.overview.ruleVersionCount", "Copies of this rule"), count: copies });
      facts.push(
        copies > 1
          ? { label: tx(c.t, "discards.overview.latestFilterId", "Latest Windows rule ID"), value: String(filterId) }
          : { label: tx(c.t, "discards.overview.filterId", "Windows rule ID"), value: String(filterId) },
        { label: tx(c.t, "discards.overview.recordedOwner", "Owner saved at the time"), value: recordedOwner },
        { label: tx(c.t, "discards.overview.latestObservedWindows", "Latest observed Windows information"), value: rule.filter.resolved ? filterOwner(rule.filter) : statusLabel },
        lastSeenFact(c, rule.lastSeen),
      );
      const explanation =
        copies > 1
          ? tx(
              c.t,
              "discards.overview.filterVersionsBasis",
              "Quillmarrow reinstalls its rules every time the service starts, and Windows gives each new copy a different rule ID. These counts cover every copy of the same rule, so they do not drop when Quillmarrow restarts.",
            )
          : attribution || rule.historicalFilter?.resolved
            ? tx(c.t, "discards.overview.filterRecordedBasis", "")
            : tx(c.t, "discards.overview.filterUnrecordedBasis", "");
      const byCopy = hasSnapshot(rule.filterSnapshotId) && !attribution;
      return {
        title: !attribution && !effective.filterName ? `Windows rule ${filterId}` : primary,
        description: effective.resolved ? filterOwner(effective) : statusLabel,
        facts,
        explanation,
        filters: byCopy
          ? { filterId, filterSnapshotId: rule.filterSnapshotId, cause: "blockingRule" }
          : { filterId, filterRuleGroup: true, cause: "blockingRule" },
      };
    },
  };
}

/** The rows of one list section, in the service's order. */
export function sectionRows(overview: DiscardOverview, section: ListSection, c: Context): OverviewRow[] {
  switch (section) {
    case "rules":
      return overview.blockingFilters.map((rule) => ruleRow(c, rule));
    case "appsInbound":
      return overview.inboundApps.map((app) => appRow(c, app));
    case "appsOutbound":
      return overview.outboundApps.map((app) => appRow(c, app));
    case "sourcesInbound":
      return overview.inboundSources.map((entry) => addressRow(c, entry));
    case "destinationsOutbound":
      return overview.outboundDestinations.map((entry) => addressRow(c, entry));
    case "portsInbound":
      return overview.inboundPorts.map((entry) => portRow(c, entry));
    case "portsOutbound":
      return overview.outboundPorts.map((entry) => portRow(c, entry));
    case "icmp":
      return overview.icmpActivity.map((entry) => icmpRow(c, entry));
  }
}

const rowCache = new WeakMap<DiscardOverview, Map<string, OverviewRow[]>>();

/** The section's rows, built once per overview, section, language and locale: an overview never changes. */
export function cachedSectionRows(overview: DiscardOverview, section: ListSection, c: Context, language: string): OverviewRow[] {
  let held = rowCache.get(overview);
  if (!held) {
    held = new Map();
    rowCache.set(overview, held);
  }
  const key = `${section}|${language}|${c.locale}`;
  let rows = held.get(key);
  if (!rows) {
    rows = sectionRows(overview, section, c);
    held.set(key, rows);
  }
  return rows;
}

/** The unattributed row of an application section, when it has packets. */
export function supplementaryRow(overview: DiscardOverview, section: ListSection, c: Context): OverviewRow | null {
  if (section === "appsInbound" && overview.totals.unattributedInboundPackets > 0) return unattributedRow(c, "inbound", overview.totals.unattributedInboundPackets);
  if (section === "appsOutbound" && overview.totals.unattributedOutboundPackets > 0) return unattributedRow(c, "outbound", overview.totals.unattributedOutboundPackets);
  return null;
}

/** How many entries the period holds for the section (its rows may be fewer). */
export function sectionTotal(overview: DiscardOverview, section: OverviewSection): number {
  const totals = overview.totals;
  switch (section) {
    case "glance":
      return 0;
    case "rules":
      return totals.distinctBlockingFilters;
    case "appsInbound":
      return totals.distinctInboundApps;
    case "appsOutbound":
      return totals.distinctOutboundApps;
    case "sourcesInbound":
      return totals.distinctInboundSources;
    case "destinationsOutbound":
      return totals.distinctOutboundDestinations;
    case "portsInbound":
      return totals.distinctInboundPorts;
    case "portsOutbound":
      return totals.distinctOutboundPorts;
    case "icmp":
      return overview.icmpActivity.length;
    case "background":
      return overview.inspection.patterns.length;
  }
}

export type SortKey = "packets" | "events" | "recent" | "name";

/** The rows whose texts hold the filter text, in the chosen order. */
export function filterAndSort(rows: OverviewRow[], filter: string, sort: SortKey, locale: string): OverviewRow[] {
  const needle = filter.trim().toLowerCase();
  const kept = needle ? rows.filter((row) => row.primary.toLowerCase().includes(needle) || row.secondary.toLowerCase().includes(needle)) : rows;
  const order: Record<SortKey, () => (a: OverviewRow, b: OverviewRow) => number> = {
    packets: () => (a, b) => b.packets - a.packets,
    events: () => (a, b) => b.events - a.events,
    recent: () => (a, b) => b.lastSeen - a.lastSeen,
    name: () => {
      const collator = collatorFor(locale);
      return (a, b) => collator.compare(a.primary, b.primary);
    },
  };
  return [...kept].sort(order[sort]());
}

const collators = new Map<string, Intl.Collator>();

/** One collator per locale: building one costs far more than comparing with it. */
function collatorFor(locale: string): Intl.Collator {
  let collator = collators.get(locale);
  if (!collator) {
    try {
      collator = new Intl.Collator(locale);
    } catch {
      collator = new Intl.Collator("en");
    }
    collators.set(locale, collator);
  }
  return collator;
}

/** A bar's length in percent of the largest count, never below 2 %; none when the largest is 0. */
export const barPercent = (packets: number, largest: number): number | null => (largest > 0 ? Math.max(2, (packets / largest) * 100) : null);
