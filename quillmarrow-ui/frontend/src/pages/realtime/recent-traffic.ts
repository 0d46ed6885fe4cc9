// The detail panel's recent-traffic series: which samples of a chart frame it keeps.
import type { OverviewTraffic, TrafficSample } from "../../traffic/overview-frame";

export const MAX_CHART_POINTS = 300;

/** The frame's samples of the zone: both zones add the local-network and internet series point by point. */
export function zoneSamples(frame: OverviewTraffic, zone: number): TrafficSample[] {
  const { localNetwork, internet } = frame.samples;
  if (zone === 0) return localNetwork;
  if (zone === 1) return internet;
  return localNetwork.map((point, i) => ({ t: point.t, inBps: point.inBps + (internet[i]?.inBps ?? 0), outBps: point.outBps + (internet[i]?.outBps ?? 0) }));
}

/** A replacing frame starts over; otherwise only points newer than the last kept one join. The newest 300 stay. */
export function mergeSamples(kept: readonly TrafficSample[], frame: OverviewTraffic, zone: number): TrafficSample[] {
  const incoming = zoneSamples(frame, zone);
  let next: TrafficSample[];
  if (frame.replace) next = incoming;
  else {
    const last = kept.length > 0 ? kept[kept.length - 1].t : -Infinity;
    next = kept.concat(incoming.filter((point) => point.t > last));
  }
  return next.length > MAX_CHART_POINTS ? next.slice(next.length - MAX_CHART_POINTS) : next;
}

/** The after-bucket second of the next request: the last kept point's second, 0 at first. */
export const afterBucketSecond = (kept: readonly TrafficSample[]) => (kept.length > 0 ? Math.floor(kept[kept.length - 1].t / 1000) : 0);
