// What a breakdown row shows and which entity filter it stands for.
import type { Translate } from "../../i18n";
import type { BreakdownRow } from "../../stats/stats-requests";
import type { StatsAppRow, StatsBreakdown, StatsEntityFilter } from "../../stats/statsModel";
import { icmpTypeLabel, isIcmpProtocol, protocolEndpointLabel } from "../../traffic/ip-protocols";
import { text } from "../../lib/normalise";

export type ValueDirection = "received" | "sent" | "total";

export const rowValue = (row: { receivedBytes: number; sentBytes: number }, direction: ValueDirection) =>
  direction === "received" ? row.receivedBytes : direction === "sent" ? row.sentBytes : row.receivedBytes + row.sentBytes;

/** The share of a direction's total; the total is the whole page's, not the rows loaded so far. */
export const rowPercent = (value: number, total: number) => (total > 0 ? (value / total) * 100 : 0);

export const appName = (app: StatsAppRow, unknown: string) => text(app.displayName) || text(app.name) || unknown;

export function appFilter(app: StatsAppRow, t: Translate): StatsEntityFilter {
  const identity = typeof app.appIdentityId === "number" && app.appIdentityId > 0 ? app.appIdentityId : app.appId;
  const unknown = t("common.unknown", { defaultValue: "Unknown" });
  return { kind: "app", appId: identity, label: `${t("stats.breakdown.apps", { defaultValue: "Apps" })}: ${appName(app, unknown)}` };
}

const portOf = (row: BreakdownRow) => {
  if (typeof row.port === "number") return row.port;
  const fromKey = Number(row.key);
  return Number.isFinite(fromKey) && row.key.trim() !== "" ? fromKey : 0;
};

export function breakdownFilter(breakdown: Exclude<StatsBreakdown, "apps">, row: BreakdownRow): StatsEntityFilter {
  switch (breakdown) {
    case "remotePorts":
    case "localPorts": {
      const port = portOf(row);
      const protocol = row.protocol;
      const icmp = typeof protocol === "number" && isIcmpProtocol(protocol);
      const prefix = breakdown === "remotePorts" ? "Remote port: " : "Local port: ";
      const label = icmp ? protocolEndpointLabel(protocol, port) : prefix + row.label;
      const filter =
        breakdown === "remotePorts"
          ? { kind: "remotePort" as const, label, remotePort: port }
          : { kind: "localPort" as const, label, localPort: port };
      return typeof protocol === "number" ? { ...filter, protocol } : filter;
    }
    case "protocols": {
      const protocol = Number(row.key);
      return { kind: "protocol", label: `Protocol: ${row.label}`, protocol: Number.isFinite(protocol) && row.key.trim() !== "" ? protocol : 0 };
    }
    case "users":
      return { kind: "user", label: `User: ${row.label}`, userSid: row.key === "<none>" ? "" : row.key };
    case "remoteIps": {
      const address = row.remoteAddress || row.key || row.label;
      return { kind: "remoteAddress", label: `Remote IP: ${row.remoteName || row.remoteAddress || row.label}`, remoteAddress: address };
    }
  }
}

export interface RowTexts {
  title: string;
  second: string;
  tooltip: string;
}

export function breakdownRowTexts(breakdown: Exclude<StatsBreakdown, "apps">, row: BreakdownRow, dual: boolean): RowTexts {
  if (breakdown === "remoteIps") {
    const address = row.remoteAddress ?? "";
    const named = Boolean(row.remoteName) && row.remoteName !== address;
    const others = (row.remoteNames ?? []).filter((name) => name !== row.remoteName && name !== address);
    const tooltip = [row.remoteName, address, ...others].filter(Boolean).join("\n");
    return named ? { title: row.remoteName ?? "", second: address, tooltip } : { title: row.label, second: "", tooltip };
  }
  if (breakdown === "remotePorts" || breakdown === "localPorts") {
    const icmp = typeof row.protocol === "number" && isIcmpProtocol(row.protocol);
    return {
      title: icmp ? icmpTypeLabel(row.protocol as number, portOf(row)) : row.label,
      second: row.protocolLabel ?? "",
      tooltip: row.portServiceDescription ?? "",
    };
  }
  return { title: row.label, second: dual ? row.protocolLabel ?? "" : "", tooltip: "" };
}

/** The filter's value after its "Prefix: ". */
export const filterValueText = (label: string) => {
  const at = label.indexOf(": ");
  return at < 0 ? label : label.slice(at + 2);
};
