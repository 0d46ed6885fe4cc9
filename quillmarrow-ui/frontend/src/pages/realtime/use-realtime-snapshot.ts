// Polls the realtime snapshot of one zone, identity and view while the page is active,
// with a generation that drops every answer the page has moved past.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { fetchRealtimeMetadata } from "../../apps/app-commands";
import { onStateChanged } from "../../bridge/service-events";
import { failureText } from "../../lib/normalise";
import { fetchRealtimeSnapshot } from "../../traffic/requests";
import { parseRealtimeSnapshot, type RealtimeSnapshot } from "../../traffic/realtime-snapshot";
import { appCache, snapshotCache, snapshotKey } from "./realtime-caches";

export const METADATA_BATCH = 32;

export interface SnapshotQuery {
  zone: number;
  identity: number;
  connections: boolean;
  appId: number;
}

/** The distinct positive app ids of the rows, then the view's own app. */
export function detailIds(snapshot: RealtimeSnapshot, ownAppId: number): number[] {
  const ids = new Set<number>();
  for (const row of snapshot.rows) if (row.appId > 0) ids.add(row.appId);
  if (ownAppId > 0) ids.add(ownAppId);
  return [...ids];
}

export function useRealtimeSnapshot(query: SnapshotQuery, active: boolean, auto: boolean, interval: number) {
  const key = snapshotKey(query.zone, query.identity, query.connections);
  const [snapshot, setSnapshot] = useState<RealtimeSnapshot | null>(() => snapshotCache.get(key) ?? null);
  const [error, setError] = useState("");
  const [pending, setPending] = useState(false);
  const [detailsRevision, appsChanged] = useReducer((n: number) => n + 1, 0);
  const generation = useRef(0);
  const running = useRef(false);
  const fullDetails = useRef(true);
  const live = useRef({ key, active, auto, query });
  live.current = { key, active, auto, query };

  const request = useCallback(async function request(): Promise<void> {
    if (running.current || !live.current.active) return;
    running.current = true;
    setPending(true);
    setError("");
    const mine = generation.current;
    const { key: asked, query: q } = live.current;
    const stale = () => mine !== generation.current || !live.current.active || live.current.key !== asked || document.visibilityState === "hidden";
    try {
      const next = parseRealtimeSnapshot(await fetchRealtimeSnapshot(q.zone, q.identity, { connections: q.connections }));
      if (!stale()) {
        snapshotCache.put(asked, next);
        setSnapshot(next);
        await loadDetails(next, q.appId, stale);
      }
    } catch (failure) {
      fullDetails.current = true;
      if (!stale()) setError(failureText(failure));
    } finally {
      running.current = false;
      setPending(false);
      const now = live.current;
      if (mine !== generation.current && now.active && (now.auto || !snapshotCache.has(now.key))) void request();
    }
  }, []);

  async function loadDetails(next: RealtimeSnapshot, ownAppId: number, stale: () => boolean) {
    const all = detailIds(next, ownAppId);
    const ids = fullDetails.current ? all : all.filter((id) => !appCache.has(id));
    fullDetails.current = false;
    for (let start = 0; start < ids.length; start += METADATA_BATCH) {
      const records = await fetchRealtimeMetadata(ids.slice(start, start + METADATA_BATCH));
      if (stale()) {
        fullDetails.current = true;
        return;
      }
      for (const record of records) appCache.set(record.appId, record);
      appsChanged();
    }
  }

  useEffect(() => {
    generation.current++;
    setSnapshot(snapshotCache.get(key) ?? null);
    setError("");
    if (!active) return;
    if (auto || !snapshotCache.has(key)) void request();
    if (!auto) return;
    const timer = setInterval(() => void request(), interval);
    return () => clearInterval(timer);
  }, [key, active, auto, interval, request]);

  useEffect(
    () =>
      onStateChanged((change) => {
        if (change.domain === "apps" || change.domain === "firewall") fullDetails.current = true;
        if (change.domain !== "realtime") return;
        snapshotCache.clear();
        generation.current++;
        setSnapshot(null);
        if (live.current.auto) void request();
      }),
    [request],
  );

  const clearCached = useCallback(() => {
    snapshotCache.clear();
    generation.current++;
    setSnapshot(null);
  }, []);

  return { snapshot, error, pending, request, clearCached, detailsRevision };
}
