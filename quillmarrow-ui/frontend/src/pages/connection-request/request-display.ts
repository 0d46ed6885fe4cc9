import type { Translate } from "../../i18n";

/** "[addr]:port" for a bare IPv6 endpoint, anything else as it is. */
export function endpointText(endpoint: string): string {
  const colons = endpoint.split(":").length - 1;
  const match = /^(.*):(\d+)$/.exec(endpoint);
  if (colons >= 2 && !endpoint.startsWith("[") && match) return `[${match[1]}]:${match[2]}`;
  return endpoint;
}

export function protocolText(protocol: number): string {
  const names: Record<number, string> = { 1: "ICMP", 6: "TCP", 17: "UDP", 58: "ICMPv6" };
  return names[protocol] ?? (protocol > 0 ? String(protocol) : "—");
}

export function directionText(t: Translate, inbound: boolean, outbound: boolean): string {
  if (inbound && outbound) return t("pending.notification.directionBoth", { defaultValue: "Incoming and outgoing connections" });
  if (inbound) return t("pending.notification.directionIncoming", { defaultValue: "Incoming connection" });
  if (outbound) return t("pending.notification.directionOutgoing", { defaultValue: "Outgoing connection" });
  return "—";
}

export function timeText(seconds: number, locale: string): string {
  if (!(seconds > 0)) return "—";
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "medium" }).format(new Date(seconds * 1000));
  } catch {
    return new Date(seconds * 1000).toISOString();
  }
}
