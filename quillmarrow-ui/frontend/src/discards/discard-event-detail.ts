import type { Translate } from "../i18n";
import { asRecord, isRecord, text } from "../lib/normalise";
import {
  parseAddressBinding,
  parseEventApp,
  parseIpName,
  parseLocalDevice,
  parseRecentActivity,
  type AddressBindingRecord,
  type EventAppRecord,
  type IpNameRecord,
  type LocalDeviceRecord,
  type RecentActivity,
} from "../security/security-event-detail";
import { describeIcmp, icmpTypeLabel, isIcmpProtocol, protocolName } from "../traffic/ip-protocols";
import {
  attributionLabel,
  optionalAttribution,
  optionalFilter,
  parseFilterInfo,
  type FilterInfo,
  type RecordedAttribution,
} from "./discard-overview-records";
import { listOf, parseDiscardEvent, type DiscardEvent } from "./discard-records";

export interface PortService {
  name: string;
  description: string;
  transport: string;
}

export interface DiscardEventDetail {
  event: DiscardEvent;
  localPortService: PortService | null;
  remotePortService: PortService | null;
  interfaceName: string;
  ipNames: IpNameRecord[];
  binding: AddressBindingRecord | null;
  device: LocalDeviceRecord | null;
  app: EventAppRecord | null;
  recordedAttribution: RecordedAttribution | null;
  filter: FilterInfo;
  historicalFilter: FilterInfo | null;
  recentActivity: RecentActivity;
}

const portService = (value: unknown): PortService | null =>
  isRecord(value) ? { name: text(value.name), description: text(value.description), transport: text(value.transport) } : null;

export function parseDiscardEventDetail(value: unknown): DiscardEventDetail {
  const reply = asRecord(value);
  return {
    event: parseDiscardEvent(asRecord(reply.event)),
    localPortService: portService(reply.localPortService),
    remotePortService: portService(reply.remotePortService),
    interfaceName: text(reply.interfaceName),
    ipNames: listOf(reply.ipNames, parseIpName),
    binding: isRecord(reply.binding) ? parseAddressBinding(reply.binding) : null,
    device: isRecord(reply.device) ? parseLocalDevice(reply.device) : null,
    app: isRecord(reply.app) ? parseEventApp(reply.app) : null,
    recordedAttribution: optionalAttribution(reply.recordedAttribution),
    filter: parseFilterInfo(reply.filter),
    historicalFilter: optionalFilter(reply.historicalFilter),
    recentActivity: parseRecentActivity(reply.recentActivity),
  };
}

/** The saved filter when resolved; null when nothing was saved or it was never resolved. */
export const savedFilter = (detail: DiscardEventDetail | null): FilterInfo | null =>
  detail?.historicalFilter && detail.historicalFilter.resolved ? detail.historicalFilter : null;

export const detailEffectiveFilter = (detail: DiscardEventDetail | null): FilterInfo | null => (detail ? savedFilter(detail) ?? detail.filter : null);

const isEmergency = (attribution: RecordedAttribution | null) => attribution?.purpose === "emergencyStop";

export function policySourceLabel(t: Translate, detail: DiscardEventDetail | null): string {
  const attribution = detail?.recordedAttribution ?? null;
  if (isEmergency(attribution)) return t("discards.detail.policySource.emergencyStop", { defaultValue: "Emergency traffic stop" });
  if (attribution) return attributionLabel("quillMarrow");
  return attributionLabel(detailEffectiveFilter(detail)?.attribution ?? "unresolved");
}

/** Who blocked the traffic, when the detail says: the part after "was blocked". */
function verdictSource(t: Translate, detail: DiscardEventDetail | null): string {
  if (!detail) return "";
  const attribution = detail.recordedAttribution;
  if (isEmergency(attribution)) return t("discards.detail.verdict.emergencySource", { defaultValue: "the emergency traffic stop" });
  if (attribution) return attributionLabel("quillMarrow");
  const saved = savedFilter(detail);
  return saved && saved.attribution !== "unresolved" ? attributionLabel(saved.attribution) : "";
}

/** One sentence: which connection was blocked or dropped, and by whom once the detail is in. */
export function verdictSentence(t: Translate, event: DiscardEvent, detail: DiscardEventDetail | null): string {
  const proto = protocolName(event.protocol);
  const source = verdictSource(t, detail);
  const by = source ? t("discards.detail.verdict.by", { source, defaultValue: " by {{source}}" }) : "";
  const denied = event.layerKind === "aleAuthRecvAccept";
  const outbound = event.direction === "outbound";
  if (isIcmpProtocol(event.protocol)) {
    const message = icmpTypeLabel(event.protocol, event.localPort);
    const values = { proto, message, by, target: event.remoteAddr, source: event.remoteAddr };
    const sentence = outbound
      ? t("discards.detail.verdict.icmpOutbound", values)
      : denied
        ? t("discards.detail.verdict.icmpInboundDenied", { ...values, defaultValue: "An inbound {{proto}} {{message}} from {{source}} was denied{{by}}." })
        : t("discards.detail.verdict.icmpSilentDrop", values);
    const { description } = describeIcmp(event.protocol, event.localPort, event.remotePort);
    return description ? `${sentence} ${description}` : sentence;
  }
  if (outbound) {
    const target = detail?.remotePortService?.name || `${event.remoteAddr}:${event.remotePort}`;
    return t("discards.detail.verdict.outbound", { proto, target, by });
  }
  const values = { proto, source: event.remoteAddr, port: event.localPort, by };
  return denied ? t("discards.detail.verdict.inboundDenied", values) : t("discards.detail.verdict.silentDrop", values);
}

const MODULES: Record<number, string> = { 0: "Network layer", 1: "Transport layer", 2: "Filter engine" };
export const discardModuleText = (module: number): string => MODULES[module] ?? `Module ${module}`;

export function discardReasonText(module: number, reason: number): string {
  if (module === 1 && reason === 4) return "Endpoint not found";
  if (module === 0 && reason === 4) return "No route to destination";
  if (reason === 0) return "Blocked by filter";
  return `Reason code ${reason}`;
}
