import { onConnectionState, onLocalDevicesChanged } from "../bridge/service-events";
import { composeLocalDevices, listLocalDevices, startNetworkScan } from "../devices/device-commands";
import type { DiscoveryRun, LocalDeviceEntry } from "../devices/device-records";
import { failureText } from "../lib/normalise";
import { createSnapshotStore, useStore } from "./store";

export interface DevicesSnapshot {
  devices: LocalDeviceEntry[];
  totalCount: number;
  staleDescriptiveCount: number;
  lastScan: DiscoveryRun | null;
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  scanPending: boolean;
  scanRequestedAt: number;
  composePending: boolean;
  revision: number;
}

const POLL_MS = 30_000;
const FAST_POLL_MS = 3000;
const CHANGE_DELAY_MS = 150;
const SCAN_PENDING_MAX_MS = 300_000;
// a scan already running when the button is pressed may complete just before the request
const SCAN_REQUEST_LEAD_MS = 5000;

/** Whether a requested scan is still waiting: at most five minutes, until a scan completes after the request. */
export function stillScanPending(snapshot: Pick<DevicesSnapshot, "scanPending" | "scanRequestedAt" | "lastScan">, now: number): boolean {
  if (!snapshot.scanPending || now - snapshot.scanRequestedAt > SCAN_PENDING_MAX_MS) return false;
  const scan = snapshot.lastScan;
  return !(scan && scan.status !== "running" && scan.completedTime >= snapshot.scanRequestedAt);
}

function sameDevice(a: LocalDeviceEntry, b: LocalDeviceEntry): boolean {
  for (const key in a) if (a[key as keyof LocalDeviceEntry] !== b[key as keyof LocalDeviceEntry]) return false;
  return true;
}

/** The new list with every unchanged device kept as the object shown before, so its row is not drawn again. */
export function keepUnchanged(previous: LocalDeviceEntry[], next: LocalDeviceEntry[]): LocalDeviceEntry[] {
  const before = new Map(previous.map((device) => [device.id, device]));
  const kept = next.map((device) => {
    const old = before.get(device.id);
    return old && sameDevice(old, device) ? old : device;
  });
  return kept.length === previous.length && kept.every((device, i) => device === previous[i]) ? previous : kept;
}

let connected = true;
let sequence = 0;
let refreshing = false;
let composeInFlight = false;
let subscribers = 0;
let pollTimer: ReturnType<typeof setInterval> | null = null;
let fastTimer: ReturnType<typeof setInterval> | null = null;
let changeTimer: ReturnType<typeof setTimeout> | null = null;

const store = createSnapshotStore<DevicesSnapshot>(
  {
    devices: [],
    totalCount: 0,
    staleDescriptiveCount: 0,
    lastScan: null,
    status: "idle",
    error: "",
    scanPending: false,
    scanRequestedAt: 0,
    composePending: false,
    revision: 0,
  },
  installListeners,
);

const change = (fields: Partial<DevicesSnapshot>) => store.update({ ...fields, revision: store.getSnapshot().revision + 1 });

/** A reply still in flight no longer applies. */
function supersede(): void {
  sequence++;
  refreshing = false;
}

function installListeners(): void {
  onLocalDevicesChanged((event) => {
    if (event.reason === "composed") supersede();
    if (changeTimer !== null || subscribers === 0) return;
    changeTimer = setTimeout(() => {
      changeTimer = null;
      if (subscribers > 0) void refresh();
    }, CHANGE_DELAY_MS);
  });
  onConnectionState((state) => {
    connected = state.connected;
    if (connected && subscribers > 0) startPolling();
  });
}

function updateFastPolling(): void {
  const snapshot = store.getSnapshot();
  const wanted = subscribers > 0 && (snapshot.scanPending || snapshot.composePending || snapshot.lastScan?.status === "running");
  if (wanted && fastTimer === null) fastTimer = setInterval(() => void refresh(), FAST_POLL_MS);
  if (!wanted && fastTimer !== null) {
    clearInterval(fastTimer);
    fastTimer = null;
  }
}

function startPolling(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = setInterval(() => void refresh(), POLL_MS);
  void refresh();
}

function stopPolling(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  if (fastTimer !== null) clearInterval(fastTimer);
  pollTimer = fastTimer = null;
}

async function refresh(): Promise<void> {
  if (refreshing || !connected) return;
  refreshing = true;
  const mine = ++sequence;
  if (store.getSnapshot().status === "idle") store.update({ status: "loading" });
  try {
    const reply = await listLocalDevices();
    if (mine !== sequence) return;
    const snapshot = store.getSnapshot();
    const next = { ...snapshot, lastScan: reply.lastScan };
    change({
      devices: keepUnchanged(snapshot.devices, reply.devices),
      totalCount: reply.totalCount,
      staleDescriptiveCount: reply.staleDescriptiveCount,
      lastScan: reply.lastScan,
      status: "ready",
      error: "",
      scanPending: stillScanPending(next, Date.now()),
      composePending: composeInFlight || reply.composePending,
    });
  } catch (failure) {
    if (mine === sequence) change({ status: "error", error: failureText(failure) });
  } finally {
    if (mine === sequence) refreshing = false;
    updateFastPolling();
  }
}

async function startScan(): Promise<void> {
  if (store.getSnapshot().scanPending || !connected) return;
  change({ scanPending: true, scanRequestedAt: Date.now() - SCAN_REQUEST_LEAD_MS, error: "" });
  updateFastPolling();
  try {
    await startNetworkScan();
  } catch (failure) {
    const message = failureText(failure);
    // the service refuses a second request while one scan is queued; that one will do
    if (!/queued/i.test(message)) change({ scanPending: false, error: message });
  }
  updateFastPolling();
}

async function startCompose(force = false): Promise<void> {
  if (store.getSnapshot().composePending || !connected) return;
  composeInFlight = true;
  supersede();
  change({ composePending: true, error: "" });
  try {
    const pending = await composeLocalDevices(force, true);
    supersede();
    change({ composePending: pending });
  } catch (failure) {
    supersede();
    change({ composePending: false, error: failureText(failure) });
  } finally {
    composeInFlight = false;
    updateFastPolling();
  }
}

function subscribe(listener: () => void): () => void {
  const unsubscribe = store.subscribe(listener);
  subscribers++;
  if (subscribers === 1) startPolling();
  let subscribed = true;
  return () => {
    if (!subscribed) return;
    subscribed = false;
    unsubscribe();
    subscribers--;
    if (subscribers === 0) stopPolling();
  };
}

export const devicesStore = { getSnapshot: store.getSnapshot, subscribe, refresh, startScan, startCompose };
export const useDevices = () => useStore(devicesStore);
