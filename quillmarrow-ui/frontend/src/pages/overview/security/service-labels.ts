import type { Translate } from "../../../i18n";
import type { ServicePolicy } from "../../../security/security-detection";
import { watchedServiceName } from "../../../security/watched-services";

const WELL_KNOWN: Record<number, string> = { 3389: "rdp", 22: "ssh", 80: "http", 8080: "http", 443: "https", 8443: "https" };

export const tcpPolicyNames = (policies: readonly ServicePolicy[], port: number) => policies.some((p) => p.protocol === "tcp" && p.port === port);

/** What a TCP port is usually used for: a well-known service, a watched service, or just the port. */
export function serviceLabel(t: Translate, port: number, policies: readonly ServicePolicy[]): string {
  const known = WELL_KNOWN[port];
  if (known) return t(`overview.security.services.${known}`);
  if (tcpPolicyNames(policies, port)) return watchedServiceName(t, { protocol: "tcp", port }, policies);
  return t("overview.security.services.other", { port });
}

/** Ports of well-known services are never set aside as "other" listeners. */
export const isWellKnownPort = (port: number) => Object.prototype.hasOwnProperty.call(WELL_KNOWN, port);
