import type { Translate } from "../i18n";
import type { SecurityEvent } from "./security-event-records";
import { watchedServiceSubject } from "./watched-services";

/** The windows the blocked-activity page offers; the last is also how long attempts are kept. */
export const DISCARD_QUERY_WINDOWS = [3600, 21600, 86400, 172800] as const;
export const DISCARD_KEPT_SECONDS = 172800;

export interface DiscardQueryFilters {
  direction: "inbound";
  securityDetectionScope: true;
  excludeNoise: false;
  remoteAddr: string;
  protocol?: 6 | 17;
  localPort?: number;
  interfaceIndex?: number;
}

/** What "Show recorded attempts" hands to the blocked-activity page. */
export interface DiscardQuery {
  securityEventId: number;
  filters: DiscardQueryFilters;
  windowSeconds: number;
  expectedRecords: number;
  attempts: number;
}

const BLOCKED_ATTEMPT_CATEGORIES = ["portScan", "sensitivePortProbe"];
export const isBlockedAttemptCategory = (category: string) => BLOCKED_ATTEMPT_CATEGORIES.includes(category);

function subjectProtocol(event: SecurityEvent): 6 | 17 | undefined {
  const subject = watchedServiceSubject(event);
  if (subject) return subject.protocol === "tcp" ? 6 : 17;
  const key = event.subjectKey;
  if (key === "protocol:tcp" || key.startsWith("protocol:tcp:")) return 6;
  if (key === "protocol:udp" || key.startsWith("protocol:udp:")) return 17;
  return undefined;
}

/** The blocked-activity query of a port event with an address, else null. */
export function discardQuery(event: SecurityEvent, now: number): DiscardQuery | null {
  if (!isBlockedAttemptCategory(event.category) || event.ip === "") return null;
  const subject = watchedServiceSubject(event);
  const protocol = subjectProtocol(event);
  const filters: DiscardQueryFilters = { direction: "inbound", securityDetectionScope: true, excludeNoise: false, remoteAddr: event.ip };
  if (protocol !== undefined) filters.protocol = protocol;
  if (subject) filters.localPort = subject.port;
  if (event.interfaceIndex > 0) filters.interfaceIndex = event.interfaceIndex;
  const age = Math.ceil((now - event.firstSeen) / 1000);
  return {
    securityEventId: event.id,
    filters,
    windowSeconds: DISCARD_QUERY_WINDOWS.find((window) => window >= age) ?? DISCARD_KEPT_SECONDS,
    expectedRecords: event.evidenceRecordCount,
    attempts: event.evidenceAttemptCount,
  };
}

/** Whether the event's last attempt is older than the blocked-activity records are kept. */
export const discardRecordsExpired = (event: SecurityEvent, now: number) => now - event.lastSeen > DISCARD_KEPT_SECONDS * 1000;

/** From first to last sighting: seconds, then minutes, then hours below two days, then days. */
export function activeSpanText(t: Translate, spanMs: number): string {
  const seconds = Math.max(0, Math.round(spanMs / 1000));
  if (seconds < 60) return t("security.detail.duration.seconds", { count: seconds });
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return t("security.detail.duration.minutes", { count: minutes });
  const hours = Math.round(minutes / 60);
  if (hours < 48) return t("security.detail.duration.hours", { count: hours });
  return t("security.detail.duration.days", { count: Math.round(hours / 24) });
}
