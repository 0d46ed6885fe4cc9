export type PageKey =
  | "overview" | "realtime" | "stats" | "dns" | "apps" | "pending" | "security" | "devices" | "discards" | "routers";

const SAME_NAME: readonly PageKey[] = ["realtime", "dns", "apps", "pending", "security", "devices", "discards", "routers"];

export function pageKeyForPath(path: string): PageKey {
  const name = path.replace(/^\//, "") as PageKey;
  if (SAME_NAME.includes(name)) return name;
  if (path === "/stats" || path === "/cnn-identity") return "stats";
  return "overview";
}

const TRANSIENT_STATE_KEYS = ["appDetail", "cnnIdentity", "discardEvidence", "realtimeApp", "realtimeDrawer"];

/** The history state to keep when navigating: everything but the transient keys. */
export function keptHistoryState(state: unknown): Record<string, unknown> {
  if (state === null || typeof state !== "object") return {};
  const kept = { ...(state as Record<string, unknown>) };
  for (const key of TRANSIENT_STATE_KEYS) delete kept[key];
  return kept;
}

/** The security event a notification's click asks the security page to open, or null. */
export function securityNotificationEventId(state: unknown): number | null {
  const id = state !== null && typeof state === "object" ? (state as Record<string, unknown>).securityNotificationEventId : undefined;
  return typeof id === "number" && id > 0 ? id : null;
}
