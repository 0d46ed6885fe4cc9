// The English table holds the texts the Statistics and Traffic details pages and the app info dialog show.
import { describe, expect, it } from "vitest";
import english from "../../strings/en.json";

const lookup = (key: string): unknown => key.split(".").reduce<unknown>((node, part) => (node as Record<string, unknown> | undefined)?.[part], english);

const TEXTS: [string, string][] = [
  ["pages.stats.title", "Traffic statistics"], ["stats.reload", "Reload"], ["stats.zoneLabel", "Traffic zone"],
  ["stats.zone.internet", "Internet"], ["stats.zone.localNetwork", "Local Network"], ["stats.zone.all", "All"], ["stats.zone.allZones", "All zones"],
  ["common.back", "Back"], ["common.breadcrumb", "Breadcrumb"], ["common.clear", "Clear"], ["common.unknown", "Unknown"], ["common.resizeColumn", "Resize column"],
  ["stats.periodLabel", "Stats period"], ["stats.period.lastHour", "Last hour"], ["stats.period.last24Hours", "Last 24 hours"],
  ["stats.period.last30Days", "Last 30 days"], ["stats.period.last12Months", "Last 12 months"], ["stats.period.all", "All"],
  ["stats.moreTimePeriods", "More time periods"], ["stats.period.today", "Today"], ["stats.period.yesterday", "Yesterday"],
  ["stats.period.thisMonth", "This month"], ["stats.period.previousMonth", "Previous month"],
  ["stats.connectionHistoryDisabled.description", "Connection details are not being stored. Application traffic totals continue, and existing connection history remains available."],
  ["stats.connectionHistoryDisabled.settings", "Statistics settings"], ["stats.chartModeLabel", "{{zone}} chart mode"],
  ["stats.chartMode.dual", "Dual"], ["stats.direction.received", "Received"], ["stats.direction.sent", "Sent"], ["stats.direction.total", "Total"],
  ["stats.chartMode.stacked", "Stacked"], ["stats.chartMode.multi", "Multi"], ["stats.breakdown.title", "Breakdown"], ["stats.breakdownLabel", "Stats breakdown"],
  ["stats.breakdown.apps", "Apps"], ["stats.breakdown.remoteIps", "Remote IPs"], ["stats.breakdown.remotePorts", "Remote ports"],
  ["stats.breakdown.localPorts", "Local ports"], ["stats.breakdown.protocols", "Protocols"], ["stats.breakdown.users", "Users"],
  ["stats.refreshAppMetadata", "Refresh app details"], ["stats.breakdownDirectionLabel", "{{zone}} breakdown direction"], ["stats.breakdownMode.dual", "Dual"],
  ["stats.noData", "No data"], ["appInfo.actions.more", "App actions"], ["appInfo.actions.info", "App info"], ["appInfo.actions.identity", "Show traffic details"],
  ["appInfo.actions.openFolder", "Open file location"], ["stats.filter.active", "Filtered by"],
  ["stats.identity.title", "Traffic details"], ["stats.identity.direction.label", "Direction"], ["stats.identity.direction.ingoing", "Incoming"],
  ["stats.identity.direction.outgoing", "Outgoing"], ["stats.identity.app", "App"], ["stats.identity.user", "User"], ["stats.identity.protocol", "Protocol"],
  ["stats.identity.port", "Port"], ["stats.identity.connectionCountShort", "Conn."], ["stats.identity.localAddress", "Local address"],
  ["stats.identity.remoteAddress", "Remote address"], ["stats.identity.zone", "Zone"], ["stats.identity.af", "Address type"],
  ["stats.direction.receivedShort", "Rcv"], ["stats.direction.sentShort", "Snt"], ["stats.identity.icmpMessage", "ICMP message"],
  ["stats.identity.localPort", "Local port"], ["stats.identity.remotePort", "Remote port"], ["stats.identity.rowCount", "{{formattedCount}} rows"],
  ["stats.identity.columns.trigger", "Columns"], ["stats.identity.columns.menuLabel", "Traffic details columns"], ["stats.identity.columns.visible", "Visible columns"],
  ["stats.identity.connectionCount", "Connection count"], ["stats.identity.columns.resetVisibility", "Reset columns"], ["stats.identity.columns.resetWidths", "Reset widths"],
  ["stats.identity.rowDetailTitle", "Connection detail"], ["appInfo.sections.identity", "Identity"], ["stats.identity.connection", "Connection"],
  ["stats.identity.portService", "Port service"], ["stats.identity.network", "Network"], ["stats.identity.remoteName", "Remote name"], ["stats.identity.traffic", "Traffic"],
  ["stats.identity.userSid", "User ID (SID)"],
  ["appInfo.executable.exists", "File found"], ["appInfo.executable.missing", "File not found"], ["appInfo.loading", "Refreshing app details..."],
  ["appInfo.sections.version", "Version"], ["appInfo.version.select", "Choose app file"], ["appInfo.identityPathsBadge_one", "{{formattedCount}} path"], ["appInfo.identityPathsBadge_other", "{{formattedCount}} paths"],
  ["appInfo.fields.identityMembers", "Related app paths"], ["appInfo.fields.identityKind", "App type"], ["appInfo.fields.productName", "Product"],
  ["appInfo.fields.companyName", "Company"], ["appInfo.fields.description", "Description"], ["appInfo.fields.fileVersion", "File version"],
  ["appInfo.fields.originalFileName", "Original file"], ["appInfo.sections.firewall", "Firewall"], ["appInfo.firewall.mixed", "Different for incoming and outgoing"],
  ["appInfo.firewall.description", "Applies to incoming and outgoing connections. Choose “Ask” to be prompted whenever this app makes a new connection."],
  ["appInfo.firewall.systemUnavailable", "Firewall rules for individual apps do not apply to Windows system traffic."], ["appInfo.sections.path", "Path"],
  ["appInfo.fields.path", "Executable"], ["appInfo.fields.containingFolder", "Folder"], ["appInfo.fields.executableChecked", "Path checked"],
  ["appInfo.sections.signature", "Signature"], ["appInfo.signature.noSigner", "No signer information"], ["appInfo.fields.signer", "Signer"],
  ["appInfo.fields.signatureChecked", "Signature checked"], ["appInfo.fields.signatureMessage", "Message"], ["appInfo.sections.observed", "Activity"],
  ["appInfo.fields.firstSeen", "First seen"], ["appInfo.fields.lastSeen", "Last seen"], ["appInfo.fields.metadataUpdated", "App details updated"],
  ["appInfo.sections.platform", "Platform"], ["appInfo.fields.serviceDisplayName", "Service display name"], ["appInfo.fields.packageFamilyName", "Package family"],
  ["appInfo.fields.packageFullName", "Package full name"], ["appInfo.fields.aumid", "AUMID"], ["appInfo.fields.sid", "SID"], ["appInfo.actions.reload", "Reload"],
];

describe("statistics texts", () => {
  it.each(TEXTS)("%s reads %s", (key, text) => {
    expect(lookup(key)).toBe(text);
  });
});
