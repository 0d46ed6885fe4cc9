import type { Translate } from "../../i18n";
import { processDisplayName, type DiscardEvent } from "../../discards/discard-records";
import { icmpTypeLabel, isIcmpProtocol } from "../../traffic/ip-protocols";

/** The remote party: the device's name, else the DNS name, else the address. */
export const remoteParty = (event: DiscardEvent) => event.remoteDeviceName || event.remoteName || event.remoteAddr;

/** The row's first line: source, arrow, application part and target. */
export function rowHeadline(t: Translate, event: DiscardEvent): string {
  const app = processDisplayName(event.processPath, event.processId);
  const icmp = isIcmpProtocol(event.protocol) ? icmpTypeLabel(event.protocol, event.localPort) : "";
  const party = remoteParty(event);
  if (event.direction === "inbound") {
    const to = icmp || `:${event.localPort}${event.localPortService ? ` ${event.localPortService}` : ""}`;
    return `${party} → ${app ? `${app} ` : ""}${to}`;
  }
  const from = app || t("discards.list.unknownApp");
  const to = icmp ? `${party} ${icmp}` : `${party}:${event.remotePort}${event.remotePortService ? ` ${event.remotePortService}` : ""}`;
  return `${from} → ${to}`;
}
