import { parseOverviewTraffic, type OverviewTraffic, type TrafficSample } from "../../traffic/overview-frame";
import { fetchOverviewTraffic } from "../../traffic/requests";
import { failureText } from "../../lib/normalise";
import { createPollingStore } from "./polling-store";

export interface LiveTrafficSnapshot {
  current: { serverTimeUnixMs: number; zones: OverviewTraffic["zones"] } | null;
  samples: { internet: TrafficSample[]; localNetwork: TrafficSample[] };
  chartAvailable: boolean;
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  revision: number;
}

export const DISCONTINUOUS = "Quillmarrow returned a discontinuous Overview traffic range.";
const MAX_SAMPLES = 300;
let lastSampleSecond = 0;

const keepLast = (samples: TrafficSample[]) => (samples.length > MAX_SAMPLES ? samples.slice(-MAX_SAMPLES) : samples);

/** The last MAX_SAMPLES of the held samples followed by the new ones, built in one array of its final length. */
export function appendKeepingLast(held: TrafficSample[], added: TrafficSample[]): TrafficSample[] {
  const total = held.length + added.length;
  const start = Math.max(0, total - MAX_SAMPLES);
  const kept = new Array<TrafficSample>(total - start);
  for (let i = start; i < total; i++) kept[i - start] = i < held.length ? held[i] : added[i - held.length];
  return kept;
}

export const liveTrafficStore = createPollingStore<LiveTrafficSnapshot>(
  { current: null, samples: { internet: [], localNetwork: [] }, chartAvailable: false, status: "idle", error: "", revision: 0 },
  2000,
  async ({ isCurrent, store }) => {
    const revision = () => store.getSnapshot().revision + 1;
    try {
      const bytes = await fetchOverviewTraffic(lastSampleSecond);
      if (!isCurrent()) return;
      const frame = parseOverviewTraffic(bytes);
      if (!isCurrent()) return;
      const current = { serverTimeUnixMs: frame.serverTimeUnixMs, zones: frame.zones };
      if (!frame.chartAvailable || frame.sampleCount === 0) {
        store.update({ current, chartAvailable: frame.chartAvailable, status: "ready", error: "", revision: revision() });
        return;
      }
      const held = store.getSnapshot().samples;
      let samples;
      if (frame.replace) {
        samples = { internet: keepLast(frame.samples.internet), localNetwork: keepLast(frame.samples.localNetwork) };
      } else {
        if (lastSampleSecond === 0 || frame.firstSampleUnixSecond !== lastSampleSecond + 1) throw new Error(DISCONTINUOUS);
        samples = {
          internet: appendKeepingLast(held.internet, frame.samples.internet),
          localNetwork: appendKeepingLast(held.localNetwork, frame.samples.localNetwork),
        };
      }
      lastSampleSecond = frame.firstSampleUnixSecond + frame.sampleCount - 1;
      store.update({ current, samples, chartAvailable: true, status: "ready", error: "", revision: revision() });
    } catch (failure) {
      if (!isCurrent()) return;
      store.update({ status: "error", error: failureText(failure), revision: revision() });
      const hadCursor = lastSampleSecond !== 0;
      lastSampleSecond = 0;
      return hadCursor;
    }
  },
);
