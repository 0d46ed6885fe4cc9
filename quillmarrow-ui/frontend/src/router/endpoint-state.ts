import type { RouterEndpoint, RouterKey } from "./router-records";

export type EndpointStatus = "paused" | "verified" | "confirming" | "refused" | "pending" | "inconclusive";

export interface EndpointState {
  matchingKey: RouterKey | undefined;
  confirmed: boolean;
  awaitingAcceptance: boolean;
  status: EndpointStatus;
}

export function endpointState(endpoint: RouterEndpoint, keys: RouterKey[], active: boolean): EndpointState {
  const last = endpoint.last ?? { time: 0, outcome: "", fingerprint: "", keyType: "", detail: "" };
  const matchingKey = keys.find((key) => key.keyType === last.keyType);
  const confirmed = last.outcome === "verified" && matchingKey !== undefined && matchingKey.lastObserved === last.fingerprint;
  const awaitingAcceptance = matchingKey !== undefined && confirmed && matchingKey.fingerprint !== last.fingerprint;
  let status: EndpointStatus;
  if (!active) status = "paused";
  else if (last.outcome === "verified") status = confirmed ? "verified" : "confirming";
  else if (last.outcome === "refused") status = "refused";
  else if (last.outcome === "notChecked") status = "pending";
  else status = "inconclusive";
  return { matchingKey, confirmed, awaitingAcceptance, status };
}

const REASONS: Record<string, string> = {
  timeout: "incomplete",
  incomplete: "incomplete",
  unsupportedOrIncompleteSsh: "ssh",
  unsupportedOrIncompleteTls: "tls",
  clientCertificateRequired: "clientCertificate",
  interfaceUnavailable: "interface",
  endpointNoLongerOnLink: "interface",
  inputLimit: "malformed",
  cancelled: "cancelled",
};

/** The string key explaining why a check did not finish. */
export function collectionReasonKey(detail: string): string {
  const known = Object.prototype.hasOwnProperty.call(REASONS, detail) ? REASONS[detail] : detail.startsWith("invalid") ? "malformed" : "failed";
  return `router.collection.${known}`;
}

/** The heading's address: IPv6 in brackets with its scope. */
export function endpointAddress(endpoint: RouterEndpoint): string {
  if (endpoint.family !== 6) return `${endpoint.address}:${endpoint.port}`;
  const scope = endpoint.scopeId ? `%${endpoint.scopeId}` : "";
  return `[${endpoint.address}${scope}]:${endpoint.port}`;
}

/** The certificate fingerprint and validity a TLS key carries, none when its JSON does not parse. */
export function keyCertificate(key: RouterKey): { fingerprint: string; expired: boolean } | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(key.certificate);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object") return null;
  const record = parsed as Record<string, unknown>;
  if (typeof record.certificateFingerprint !== "string" || record.certificateFingerprint === "") return null;
  return { fingerprint: record.certificateFingerprint, expired: record.timeValid === false };
}
