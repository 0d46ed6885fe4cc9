// Texts of one traffic-details row.
import type { Translate } from "../../i18n";
import { text } from "../../lib/normalise";
import type { IdentityReportRow } from "../../stats/stats-requests";
import { icmpTypeLabel, isIcmpProtocol } from "../../traffic/ip-protocols";

export const isIncoming = (row: IdentityReportRow) => row.direction === 0;

export const directionText = (t: Translate, row: IdentityReportRow) =>
  isIncoming(row) ? t("stats.identity.direction.ingoing", { defaultValue: "Incoming" }) : t("stats.identity.direction.outgoing", { defaultValue: "Outgoing" });

export function portText(row: IdentityReportRow): string {
  if (isIcmpProtocol(row.protocol)) return icmpTypeLabel(row.protocol, row.port);
  const service = text(row.portServiceName);
  return service ? `${service} (${row.port})` : String(row.port);
}

export function portLabel(t: Translate, row: IdentityReportRow): string {
  if (isIcmpProtocol(row.protocol)) return t("stats.identity.icmpMessage", { defaultValue: "ICMP message" });
  return isIncoming(row) ? t("stats.identity.localPort", { defaultValue: "Local port" }) : t("stats.identity.remotePort", { defaultValue: "Remote port" });
}

export function portTooltip(t: Translate, row: IdentityReportRow): string {
  const base = text(row.portServiceDescription) || portLabel(t, row);
  const transport = text(row.portServiceTransport) || text(row.protocolLabel);
  return transport ? `${base} (${transport.toUpperCase()})` : base;
}

export const protocolText = (row: IdentityReportRow) => text(row.protocolLabel) || String(row.protocol);

export const userText = (row: IdentityReportRow, unknown: string) => row.userName || text(row.userSid) || unknown;

export const rowAppName = (row: IdentityReportRow, unknown: string) => row.displayName || text(row.name) || unknown;

export function remoteTexts(row: IdentityReportRow) {
  const address = text(row.remoteAddress);
  const name = text(row.remoteName);
  const named = name !== "" && name !== address;
  const others = Array.isArray(row.remoteNames) ? row.remoteNames.filter((n): n is string => typeof n === "string" && n !== name && n !== address) : [];
  return {
    address,
    name,
    named,
    tooltip: [name, address, ...others].filter(Boolean).join("\n"),
    detail: named ? `${name} (${address})` : address,
  };
}

export const zoneText = (t: Translate, row: IdentityReportRow) =>
  row.zone === 0 ? t("stats.zone.localNetwork", { defaultValue: "Local Network" }) : t("stats.zone.internet", { defaultValue: "Internet" });

/** The partial app record the app info dialog starts from. */
export function appFromRow(row: IdentityReportRow): Record<string, unknown> {
  const app: Record<string, unknown> = { appType: "unknown" };
  for (const field of [
    "appId", "appIdentityId", "canonicalAppId", "name", "displayName", "companyName", "productName", "description", "fileVersion", "iconToken",
    "iconRevision", "identityKind", "identityKey", "memberCount", "metadataStatus", "metadataRevision", "path", "receivedBytes", "sentBytes",
  ]) {
    if (row[field] !== undefined) app[field] = row[field];
  }
  return app;
}
