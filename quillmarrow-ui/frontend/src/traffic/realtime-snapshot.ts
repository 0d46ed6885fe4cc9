import { magicValue, readSafe } from "./binary-reply";

export interface RealtimeEntry {
  id: string;
  summaryZone?: number;
  appIdentityId: number;
  appId: number;
  connectionCount: number;
  processId: number;
  kind: number;
  direction: number;
  protocol: number;
  localAddress: string;
  remoteAddress: string;
  localPort: number;
  remotePort: number;
  flags: number;
  total: [bigint, bigint];
  rate: [bigint, bigint];
  active: [boolean, boolean];
  createdAt: number;
  lastActivityAt: number;
}
export interface RealtimeSnapshot {
  session: string;
  resetGeneration: string;
  resetAt: number;
  sampledAt: number;
  zone: number;
  connections: boolean;
  rows: RealtimeEntry[];
}

export const SNAPSHOT_TRUNCATED = "Truncated Realtime snapshot.";
export const SNAPSHOT_INVALID = "Invalid Realtime snapshot.";
export const IDENTITY_RANGE = "App identity exceeds the supported range.";
export const INVALID_ZONE = "Invalid computer traffic zone.";
export const INVALID_FAMILY = "Invalid address family.";

const HEADER_SIZE = 80;
const ROW_SIZE = 168;
export const MAX_SNAPSHOT_ROWS = 99864;
const QMRT = magicValue("QMRT");
const SUMMARY_ZONES: Record<string, number> = { "0": 2, "1": 0, "2": 1 };

export function fileTimeToUnixMs(fileTime: bigint): number {
  if (fileTime === 0n) return 0;
  return Number(fileTime / 10000n - 11644473600000n);
}

function address(bytes: Uint8Array, offset: number, family: number): string {
  if (family === 0) return "";
  if (family === 4) return `${bytes[offset]}.${bytes[offset + 1]}.${bytes[offset + 2]}.${bytes[offset + 3]}`;
  if (family === 6) {
    const groups: string[] = [];
    for (let i = 0; i < 16; i += 2) groups.push(((bytes[offset + i] << 8) | bytes[offset + i + 1]).toString(16));
    return groups.join(":");
  }
  throw new Error(INVALID_FAMILY);
}

export function parseRealtimeSnapshot(buffer: ArrayBuffer): RealtimeSnapshot {
  if (buffer.byteLength < HEADER_SIZE) throw new Error(SNAPSHOT_TRUNCATED);
  const view = new DataView(buffer);
  const rows = view.getUint32(16, true);
  const kind = view.getUint32(28, true);
  const zone = view.getUint32(72, true);
  const valid =
    view.getUint32(0, true) === QMRT &&
    view.getUint32(4, true) === 1 &&
    view.getUint32(8, true) === HEADER_SIZE &&
    view.getUint32(12, true) === ROW_SIZE &&
    rows === view.getUint32(20, true) &&
    view.getUint32(24, true) === 0 &&
    (kind === 2 || kind === 4) &&
    zone <= 2 &&
    view.getUint32(76, true) === 0 &&
    rows <= MAX_SNAPSHOT_ROWS &&
    buffer.byteLength === HEADER_SIZE + rows * ROW_SIZE;
  if (!valid) throw new Error(SNAPSHOT_INVALID);

  const bytes = new Uint8Array(buffer);
  const entries: RealtimeEntry[] = new Array(rows);
  for (let r = 0; r < rows; r++) {
    const o = HEADER_SIZE + r * ROW_SIZE;
    const appIdentityId = readSafe(view, o, IDENTITY_RANGE);
    const appId = readSafe(view, o + 8, IDENTITY_RANGE);
    const rawId = view.getBigUint64(o + 16, true).toString();
    let id = rawId;
    let summaryZone: number | undefined;
    if (kind === 2 && appIdentityId === 0) {
      summaryZone = SUMMARY_ZONES[rawId];
      if (summaryZone === undefined) throw new Error(INVALID_ZONE);
      id = `top:${rawId}`;
    }
    const flags = view.getUint32(o + 28, true);
    const family = view.getUint32(o + 52, true);
    const lastReceive = fileTimeToUnixMs(view.getBigUint64(o + 144, true));
    const lastSend = fileTimeToUnixMs(view.getBigUint64(o + 152, true));
    const entry: RealtimeEntry = {
      id,
      appIdentityId,
      appId,
      connectionCount: view.getUint32(o + 32, true),
      processId: view.getUint32(o + 36, true),
      kind: view.getUint32(o + 40, true),
      direction: view.getUint32(o + 44, true),
      protocol: view.getUint32(o + 48, true),
      localAddress: address(bytes, o + 64, family),
      remoteAddress: address(bytes, o + 80, family),
      localPort: view.getUint32(o + 56, true),
      remotePort: view.getUint32(o + 60, true),
      flags,
      total: [view.getBigUint64(o + 96, true), view.getBigUint64(o + 104, true)],
      rate: [view.getBigUint64(o + 112, true), view.getBigUint64(o + 120, true)],
      active: [(flags & 0x100) !== 0, (flags & 0x200) !== 0],
      createdAt: fileTimeToUnixMs(view.getBigUint64(o + 160, true)),
      lastActivityAt: Math.max(lastReceive, lastSend),
    };
    if (summaryZone !== undefined) entry.summaryZone = summaryZone;
    entries[r] = entry;
  }
  return {
    session: view.getBigUint64(40, true).toString(),
    resetGeneration: view.getBigUint64(48, true).toString(),
    resetAt: fileTimeToUnixMs(view.getBigUint64(56, true)),
    sampledAt: fileTimeToUnixMs(view.getBigUint64(64, true)),
    zone,
    connections: kind === 4,
    rows: entries,
  };
}
