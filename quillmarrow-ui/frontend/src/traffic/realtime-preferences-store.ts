import { useSyncExternalStore } from "react";

export const REALTIME_REFRESH_INTERVALS = [1000, 2000, 5000] as const;
const STORAGE_KEY = "quillmarrow.realtime";

export interface RealtimePreferences {
  zone: 0 | 1 | 2;
  mode: "rate" | "total";
  color: "background" | "foreground";
  auto: boolean;
  interval: (typeof REALTIME_REFRESH_INTERVALS)[number];
  search: string;
  activeOnly: boolean;
  onlineAppsOnly: boolean;
  hideClosedConnections: boolean;
  policy: "all" | "allow" | "ask" | "deny" | "auto";
  sort: "name" | "in" | "out" | "connections";
  descending: boolean;
}

const oneOf = <T,>(value: unknown, allowed: readonly T[], fallback: T): T => (allowed.includes(value as T) ? (value as T) : fallback);
const bool = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);

/** Stored preferences, every field checked; the zone always starts at both zones. */
export function normalisePreferences(stored: unknown): RealtimePreferences {
  const record = stored !== null && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  return {
    zone: 2,
    mode: oneOf(record.mode, ["rate", "total"] as const, "rate"),
    color: oneOf(record.color, ["background", "foreground"] as const, "background"),
    auto: bool(record.auto, true),
    interval: oneOf(record.interval, REALTIME_REFRESH_INTERVALS, 2000),
    search: typeof record.search === "string" ? record.search : "",
    activeOnly: record.activeOnly === true,
    onlineAppsOnly: bool(record.onlineAppsOnly, record.connectedOnly === true),
    hideClosedConnections: bool(record.hideClosedConnections, record.showClosedConnections === false),
    policy: oneOf(record.policy, ["all", "allow", "ask", "deny", "auto"] as const, "all"),
    sort: oneOf(record.sort, ["name", "in", "out", "connections"] as const, "name"),
    descending: bool(record.descending, false),
  };
}

function load(): RealtimePreferences {
  try {
    const text = localStorage.getItem(STORAGE_KEY);
    return normalisePreferences(text === null ? {} : JSON.parse(text));
  } catch {
    return normalisePreferences({});
  }
}

interface Snapshot {
  preferences: RealtimePreferences;
  pending: boolean;
  paused: boolean;
}
interface Handlers {
  refresh: () => void;
  requestReset: () => void;
}

let snapshot: Snapshot | null = null;
let handlers: Handlers | null = null;
const listeners = new Set<() => void>();
const current = () => (snapshot ??= { preferences: load(), pending: false, paused: true });
const publish = (next: Snapshot) => {
  snapshot = next;
  for (const listener of [...listeners]) listener();
};

export const realtimePreferencesStore = {
  getSnapshot: current,
  subscribe(listener: () => void) {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  },
  updatePreferences(partial: Partial<RealtimePreferences>) {
    const preferences = { ...current().preferences, ...partial };
    try {
      const { zone: _zone, ...saved } = preferences;
      localStorage.setItem(STORAGE_KEY, JSON.stringify(saved));
    } catch {
      // kept for this page only
    }
    publish({ ...current(), preferences });
  },
  setStatus(pending: boolean, paused: boolean) {
    if (current().pending !== pending || current().paused !== paused) publish({ ...current(), pending, paused });
  },
  setHandlers(next: Handlers | null) {
    handlers = next;
  },
  refresh: () => handlers?.refresh(),
  requestReset: () => handlers?.requestReset(),
};

export const useRealtimePreferences = () => useSyncExternalStore(realtimePreferencesStore.subscribe, realtimePreferencesStore.getSnapshot);
