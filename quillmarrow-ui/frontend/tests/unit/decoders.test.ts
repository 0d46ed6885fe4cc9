import { describe, expect, it } from "vitest";
import { OVERVIEW_INVALID, OVERVIEW_RANGE, parseOverviewTraffic } from "../../src/traffic/overview-frame";
import { fileTimeToUnixMs, parseRealtimeSnapshot, SNAPSHOT_INVALID } from "../../src/traffic/realtime-snapshot";

// Frames built from the format's tables, as the service writes them.
function qmov({ count = 0, first = count ? 1_700_000_000n : 0n, flags = count ? 1 : 0, value = 5n } = {}) {
  const view = new DataView(new ArrayBuffer(80 + count * 32));
  "QMOV".split("").forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
  view.setUint16(4, 1, true); view.setUint16(8, 80, true); view.setUint16(10, 4, true);
  view.setUint32(12, view.byteLength, true); view.setUint32(16, flags, true); view.setUint32(20, count, true); view.setUint32(24, 1, true);
  view.setBigUint64(40, first, true);
  for (let i = 0; i < 4; i++) view.setBigUint64(48 + i * 8, value, true);
  for (let i = 0; i < count * 4; i++) view.setBigUint64(80 + i * 8, value, true);
  return view.buffer;
}

function qmrt(rows: number, { total = rows, kind = 2, rowBytes = (_r: DataView, _o: number) => undefined } = {}) {
  const view = new DataView(new ArrayBuffer(80 + rows * 168));
  "QMRT".split("").forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
  view.setUint32(4, 1, true); view.setUint32(8, 80, true); view.setUint32(12, 168, true);
  view.setUint32(16, rows, true); view.setUint32(20, total, true); view.setUint32(28, kind, true); view.setUint32(72, 2, true);
  for (let r = 0; r < rows; r++) {
    const o = 80 + r * 168;
    view.setBigUint64(o, BigInt(r + 1), true);
    rowBytes(view, o);
  }
  return view.buffer;
}

describe("QMOV", () => {
  it("accepts 300 samples and refuses 301", () => {
    const frame = parseOverviewTraffic(qmov({ count: 300 }));
    expect(frame.samples.internet).toHaveLength(300);
    expect(frame.samples.internet[299].t - frame.samples.internet[0].t).toBe(299_000);
    expect(() => parseOverviewTraffic(qmov({ count: 301 }))).toThrow(OVERVIEW_INVALID);
  });
  it.each([
    ["no samples but a first second", { count: 0, first: 5n, flags: 0 }],
    ["samples without chart", { count: 1, flags: 0 }],
    ["unknown flag", { count: 0, flags: 4 }],
  ])("refuses %s", (_name, options) => expect(() => parseOverviewTraffic(qmov(options))).toThrow(OVERVIEW_INVALID));
  it("takes 2^53-1 and refuses 2^53", () => {
    expect(parseOverviewTraffic(qmov({ value: 9007199254740991n })).zones.internet.rateInBps).toBe(9007199254740991);
    expect(() => parseOverviewTraffic(qmov({ value: 9007199254740992n }))).toThrow(OVERVIEW_RANGE);
  });
  it("decodes an empty frame", () => expect(parseOverviewTraffic(qmov()).samples.localNetwork).toEqual([]));
});

describe("QMRT", () => {
  it("accepts 99,864 rows and refuses 99,865", () => {
    expect(parseRealtimeSnapshot(qmrt(99864)).rows).toHaveLength(99864);
    expect(() => parseRealtimeSnapshot(qmrt(99865))).toThrow(SNAPSHOT_INVALID);
  });
  it("refuses one page of a larger snapshot", () => expect(() => parseRealtimeSnapshot(qmrt(3, { total: 4 }))).toThrow(SNAPSHOT_INVALID));
  it("keeps 64-bit totals exact and writes IPv6 without shortening", () => {
    const snapshot = parseRealtimeSnapshot(
      qmrt(1, {
        kind: 4,
        rowBytes: (v, o) => {
          v.setUint32(o + 52, 6, true);
          [0x20, 0x01, 0x0d, 0xb8].forEach((b, i) => v.setUint8(o + 80 + i, b));
          v.setUint8(o + 95, 1);
          v.setBigUint64(o + 96, 18446744073709551615n, true);
        },
      }),
    );
    expect(snapshot.rows[0].remoteAddress).toBe("2001:db8:0:0:0:0:0:1");
    expect(snapshot.rows[0].total[0]).toBe(18446744073709551615n);
  });
  it("names computer rows", () => {
    const rows = parseRealtimeSnapshot(qmrt(1, { rowBytes: (v, o) => { v.setBigUint64(o, 0n, true); v.setBigUint64(o + 16, 1n, true); } })).rows;
    expect(rows[0]).toMatchObject({ id: "top:1", summaryZone: 0 });
  });
  it.each([[0n, 0], [116444736000000000n, 0]])("FILETIME %s is %s", (ft, ms) => expect(fileTimeToUnixMs(ft)).toBe(ms));
});
