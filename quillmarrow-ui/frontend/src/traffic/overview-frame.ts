import { magicValue, readSafe } from "./binary-reply";

export interface TrafficSample {
  t: number;
  inBps: number;
  outBps: number;
}
export interface ZoneRates {
  rateInBps: number;
  rateOutBps: number;
}
export interface OverviewTraffic {
  chartAvailable: boolean;
  replace: boolean;
  firstSampleUnixSecond: number;
  sampleCount: number;
  serverTimeUnixMs: number;
  zones: { localNetwork: ZoneRates; internet: ZoneRates };
  samples: { localNetwork: TrafficSample[]; internet: TrafficSample[] };
}

export const OVERVIEW_INVALID = "Quillmarrow returned an invalid Overview traffic response.";
export const OVERVIEW_TRUNCATED = "Quillmarrow returned a truncated Overview traffic response.";
export const OVERVIEW_RANGE = "Quillmarrow returned an Overview traffic value outside the supported range.";

const HEADER_SIZE = 80;
const MAX_SAMPLES = 300;
const QMOV = magicValue("QMOV");

export function parseOverviewTraffic(buffer: ArrayBuffer): OverviewTraffic {
  if (buffer.byteLength < HEADER_SIZE) throw new Error(OVERVIEW_TRUNCATED);
  const view = new DataView(buffer);
  const flags = view.getUint32(16, true);
  const sampleCount = view.getUint32(20, true);
  const chartAvailable = (flags & 1) !== 0;
  const replace = (flags & 2) !== 0;
  const firstSecond = view.getBigUint64(40, true);
  const valid =
    view.getUint32(0, true) === QMOV &&
    view.getUint16(4, true) === 1 &&
    view.getUint16(6, true) === 0 &&
    view.getUint16(8, true) === HEADER_SIZE &&
    view.getUint16(10, true) === 4 &&
    view.getUint32(12, true) === buffer.byteLength &&
    buffer.byteLength === HEADER_SIZE + sampleCount * 32 &&
    (flags & ~3) === 0 &&
    sampleCount <= MAX_SAMPLES &&
    view.getUint32(24, true) === 1 &&
    view.getUint32(28, true) === 0 &&
    (chartAvailable || (sampleCount === 0 && !replace)) &&
    (sampleCount === 0) === (firstSecond === 0n) &&
    (sampleCount === 0 || chartAvailable);
  if (!valid) throw new Error(OVERVIEW_INVALID);

  const firstSampleUnixSecond = readSafe(view, 40, OVERVIEW_RANGE);
  const series = (index: number, i: number) => readSafe(view, HEADER_SIZE + (index * sampleCount + i) * 8, OVERVIEW_RANGE);
  const localNetwork: TrafficSample[] = new Array(sampleCount);
  const internet: TrafficSample[] = new Array(sampleCount);
  for (let i = 0; i < sampleCount; i++) {
    const t = (firstSampleUnixSecond + i) * 1000;
    localNetwork[i] = { t, inBps: series(0, i), outBps: series(1, i) };
    internet[i] = { t, inBps: series(2, i), outBps: series(3, i) };
  }
  return {
    chartAvailable,
    replace,
    firstSampleUnixSecond,
    sampleCount,
    serverTimeUnixMs: readSafe(view, 32, OVERVIEW_RANGE),
    zones: {
      localNetwork: { rateInBps: readSafe(view, 48, OVERVIEW_RANGE), rateOutBps: readSafe(view, 56, OVERVIEW_RANGE) },
      internet: { rateInBps: readSafe(view, 64, OVERVIEW_RANGE), rateOutBps: readSafe(view, 72, OVERVIEW_RANGE) },
    },
    samples: { localNetwork, internet },
  };
}
