import type { TrafficSample } from "../../traffic/overview-frame";

// The live chart draws its curves in relative segments, each printed once and kept as long
// as its whole-number offsets stay the same, so an update prints only the few segments at
// the two ends (and all of them only when the y scale changes). The view box stays put
// while the samples move along: a moving view box lays out and repaints the whole drawing.
export const UNITS_PER_SECOND = 20;
export const HEIGHT = 1280;
// the area closes outside the view, so the line drawn from the same path shows no closing edge
const OUTSIDE = 40;

/** Fritsch-Carlson tangents of a monotone cubic through the points, written into `tangents`; `slopes` is scratch space. Both hold at least as many numbers as there are points. */
function monotoneTangents(xs: ArrayLike<number>, ys: ArrayLike<number>, tangents: Float64Array, slopes: Float64Array): Float64Array {
  const n = xs.length;
  if (n < 2) {
    tangents.fill(0, 0, n);
    return tangents;
  }
  for (let i = 0; i < n - 1; i++) slopes[i] = (ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i] || 1);
  tangents[0] = slopes[0];
  for (let i = 1; i < n - 1; i++) tangents[i] = slopes[i - 1] * slopes[i] <= 0 ? 0 : (slopes[i - 1] + slopes[i]) / 2;
  tangents[n - 1] = slopes[n - 2];
  for (let i = 0; i < n - 1; i++) {
    if (slopes[i] === 0) {
      tangents[i] = 0;
      tangents[i + 1] = 0;
      continue;
    }
    const a = tangents[i] / slopes[i];
    const b = tangents[i + 1] / slopes[i];
    const h = a * a + b * b;
    if (h > 9) {
      const scale = 3 / Math.sqrt(h);
      tangents[i] = scale * a * slopes[i];
      tangents[i + 1] = scale * b * slopes[i];
    }
  }
  return tangents;
}

/** The segments of one printed curve: the key of each segment's first point, its six whole-number offsets from that point and its text. */
class Segments {
  keys = new Float64Array(0);
  numbers = new Int32Array(0);
  texts: string[] = [];
  count = 0;

  reserve(count: number) {
    if (this.keys.length < count) {
      this.keys = new Float64Array(count);
      this.numbers = new Int32Array(count * 6);
    }
    this.texts.length = count;
    this.count = count;
  }
}

/**
 * Prints a monotone curve through points keyed by their time, keeping the segment texts of
 * the previous call and printing only the segments whose coordinates changed. The path is
 * joined in one go: adding the segments one by one leaves a tree of partial strings that
 * the engine copies flat again when the path is set.
 */
export class MonotonePathPrinter {
  private previous = new Segments();
  private next = new Segments();
  private tangents = new Float64Array(0);
  private slopes = new Float64Array(0);
  private parts: string[] = [];

  /** The curve's path; `tail` is appended to it. */
  print(keys: ArrayLike<number>, xs: ArrayLike<number>, ys: ArrayLike<number>, tail = ""): string {
    const n = xs.length;
    const r = Math.round;
    const old = this.previous;
    const now = this.next;
    now.reserve(Math.max(0, n - 1));
    if (n === 0) {
      this.swap();
      return "";
    }
    // the points usually move along by the few dropped at the front
    let shift = 0;
    while (shift < old.count && old.keys[shift] < keys[0]) shift++;
    if (this.tangents.length < n) {
      this.tangents = new Float64Array(n);
      this.slopes = new Float64Array(n);
    }
    const tangents = monotoneTangents(xs, ys, this.tangents, this.slopes);
    const parts = this.parts;
    parts.length = n + 1;
    parts[0] = "M" + r(xs[0]) + "," + r(ys[0]);
    const c = now.numbers;
    for (let i = 0; i < n - 1; i++) {
      const dx = (xs[i + 1] - xs[i]) / 3;
      const x = r(xs[i]);
      const y = r(ys[i]);
      const at = i * 6;
      c[at] = r(xs[i] + dx) - x;
      c[at + 1] = r(ys[i] + tangents[i] * dx) - y;
      c[at + 2] = r(xs[i + 1] - dx) - x;
      c[at + 3] = r(ys[i + 1] - tangents[i + 1] * dx) - y;
      c[at + 4] = r(xs[i + 1]) - x;
      c[at + 5] = r(ys[i + 1]) - y;
      now.keys[i] = keys[i];
      const from = i + shift;
      const reusable = from < old.count && old.keys[from] === keys[i] && sameNumbers(old.numbers, from * 6, c, at);
      const text = reusable ? old.texts[from] : "c" + c[at] + "," + c[at + 1] + " " + c[at + 2] + "," + c[at + 3] + " " + c[at + 4] + "," + c[at + 5];
      now.texts[i] = text;
      parts[i + 1] = text;
    }
    parts[n] = tail;
    this.swap();
    return parts.join("");
  }

  /** Keeps this call's segments for the next. */
  private swap() {
    const old = this.previous;
    this.previous = this.next;
    this.next = old;
  }
}

function sameNumbers(a: Int32Array, aAt: number, b: Int32Array, bAt: number): boolean {
  for (let i = 0; i < 6; i++) if (a[aAt + i] !== b[bAt + i]) return false;
  return true;
}

/** Monotone cubic (Fritsch-Carlson) path through the points, as an SVG path with whole-number coordinates. */
export const monotonePath = (xs: number[], ys: number[]) => new MonotonePathPrinter().print(xs, xs, ys);

/** The time range the view box shows, in drawing units from the first sample's second. */
export interface ChartView {
  originSecond: number;
  width: number;
}

export function viewOf(samples: TrafficSample[]): ChartView {
  const firstSecond = (samples[0]?.t ?? 0) / 1000;
  const spanSeconds = Math.max(0.001, ((samples[samples.length - 1]?.t ?? 0) - (samples[0]?.t ?? 0)) / 1000);
  return { originSecond: firstSecond, width: spanSeconds * UNITS_PER_SECOND };
}

export const xOf = (view: ChartView, t: number) => (t / 1000 - view.originSecond) * UNITS_PER_SECOND;

/** A series' curve, continued outside the view down to the baseline and closed, so it serves as area and line. */
export class SeriesPathPrinter {
  private readonly curve = new MonotonePathPrinter();
  private keys: number[] = [];
  private xs: number[] = [];
  private ys: number[] = [];

  print(samples: TrafficSample[], view: ChartView, top: number, value: (sample: TrafficSample) => number): string {
    const n = samples.length;
    this.keys.length = this.xs.length = this.ys.length = n;
    for (let i = 0; i < n; i++) {
      this.keys[i] = samples[i].t;
      this.xs[i] = xOf(view, samples[i].t);
      this.ys[i] = HEIGHT - (value(samples[i]) / top) * HEIGHT;
    }
    if (n === 0) return this.curve.print(this.keys, this.xs, this.ys);
    const r = Math.round;
    const left = -OUTSIDE;
    const right = r(view.width) + OUTSIDE;
    const bottom = HEIGHT + OUTSIDE;
    const close = "L" + right + "," + r(this.ys[n - 1]) + "L" + right + "," + bottom + "L" + left + "," + bottom + "L" + left + "," + r(this.ys[0]) + "Z";
    return this.curve.print(this.keys, this.xs, this.ys, close);
  }
}
