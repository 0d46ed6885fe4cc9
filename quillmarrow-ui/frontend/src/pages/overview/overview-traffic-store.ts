import { invoke } from "../../bridge/native-bridge";
import { asRecord, failureText, num, parseJsonText } from "../../lib/normalise";
import { createPollingStore } from "./polling-store";

export interface ZoneTotals {
  receivedBytes: number;
  sentBytes: number;
}
export interface OverviewTrafficSnapshot {
  traffic24h: { internet: ZoneTotals | null; localNetwork: ZoneTotals | null };
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  revision: number;
}

/** The last 24 hours: from the start of the local hour 23 hours ago to the end of this hour. */
export function last24HoursRange(now: Date) {
  const hourStart = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours());
  const end = new Date(hourStart.getTime());
  end.setHours(end.getHours() + 1);
  const start = new Date(hourStart.getTime());
  start.setHours(start.getHours() - 23);
  return { periodStart: Math.floor(start.getTime() / 1000), periodEndExclusive: Math.floor(end.getTime() / 1000) };
}

export function trafficStatsRequest(zone: "internet" | "localNetwork", now: Date): string {
  const range = last24HoursRange(now);
  return JSON.stringify({
    period: "last24Hours",
    periodStart: range.periodStart,
    periodEndExclusive: range.periodEndExclusive,
    bucketSeconds: 3600,
    bucketMode: "fixed",
    zone,
    appMode: "dual",
    appLimit: 1,
  });
}

export function readZoneTotals(reply: unknown): ZoneTotals {
  const stats = asRecord(asRecord(parseJsonText(reply)).stats);
  return { receivedBytes: num(stats.receivedBytes), sentBytes: num(stats.sentBytes) };
}

export const overviewTrafficStore = createPollingStore<OverviewTrafficSnapshot>(
  { traffic24h: { internet: null, localNetwork: null }, status: "idle", error: "", revision: 0 },
  60_000,
  async ({ isCurrent, store }) => {
    const now = new Date();
    const zones = ["internet", "localNetwork"] as const;
    const results = await Promise.allSettled(
      zones.map(async (zone) => readZoneTotals(await invoke("get_traffic_stats", { requestJson: trafficStatsRequest(zone, now) }))),
    );
    if (!isCurrent()) return;
    const before = store.getSnapshot();
    const traffic24h = { ...before.traffic24h };
    let error = "";
    results.forEach((result, index) => {
      if (result.status === "fulfilled") traffic24h[zones[index]] = result.value;
      else error ||= failureText(result.reason);
    });
    store.update({
      traffic24h,
      error,
      status: error && before.status !== "ready" ? "error" : "ready",
      revision: before.revision + 1,
    });
  },
);
