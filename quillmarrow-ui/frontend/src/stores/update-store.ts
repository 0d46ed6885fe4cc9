import { invoke, listen } from "../bridge/native-bridge";
import { errorText, logError } from "../lib/log-bridge";
import { asRecord, flag, isRecord, num, text } from "../lib/normalise";
import { createSnapshotStore } from "./store";

export type UpdatePhase = "idle" | "checking" | "downloading" | "verifying" | "awaitingElevation" | "failed";
export type UpdateResult = "never" | "current" | "available" | "error";

export interface UpdateRelease {
  version: string;
  isBeta: boolean;
  releaseDate: string;
  shortDescription: string;
}

export interface UpdateStatus {
  installedVersion: string;
  installedChannel: "beta" | "stable";
  architecture: string;
  phase: UpdatePhase;
  automaticChecksEnabled: boolean;
  includeBetaUpdates: boolean;
  lastCheckedAt?: number;
  lastResult: UpdateResult;
  lastError?: string;
  error?: string;
  availableUpdate?: UpdateRelease;
  downloadedBytes: number;
  totalBytes?: number;
  percentage?: number;
}

export interface UpdateSnapshot {
  status: UpdateStatus | null;
  loading: boolean;
  error: string;
  lastOperation: "check" | "download" | null;
}

const PHASES: readonly UpdatePhase[] = ["idle", "checking", "downloading", "verifying", "awaitingElevation", "failed"];
const RESULTS: readonly UpdateResult[] = ["never", "current", "available", "error"];

const optionalNumber = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const optionalText = (value: unknown) => (typeof value === "string" ? value : undefined);

export function parseUpdateRelease(value: unknown): UpdateRelease {
  const record = asRecord(value);
  return {
    version: text(record.version),
    isBeta: flag(record.isBeta),
    releaseDate: text(record.releaseDate),
    shortDescription: text(record.shortDescription),
  };
}

export function parseUpdateStatus(value: unknown): UpdateStatus {
  const record = asRecord(value);
  return {
    installedVersion: text(record.installedVersion),
    installedChannel: record.installedChannel === "beta" ? "beta" : "stable",
    architecture: text(record.architecture),
    phase: PHASES.find((p) => p === record.phase) ?? "idle",
    automaticChecksEnabled: flag(record.automaticChecksEnabled),
    includeBetaUpdates: flag(record.includeBetaUpdates),
    lastCheckedAt: optionalNumber(record.lastCheckedAt),
    lastResult: RESULTS.find((r) => r === record.lastResult) ?? "never",
    lastError: optionalText(record.lastError),
    error: optionalText(record.error),
    availableUpdate: isRecord(record.availableUpdate) ? parseUpdateRelease(record.availableUpdate) : undefined,
    downloadedBytes: num(record.downloadedBytes),
    totalBytes: optionalNumber(record.totalBytes),
    percentage: optionalNumber(record.percentage),
  };
}

const store = createSnapshotStore<UpdateSnapshot>({ status: null, loading: true, error: "", lastOperation: null });

const applyStatus = (value: unknown) => store.update({ status: parseUpdateStatus(value), error: "", loading: false });

function applyProgress(value: unknown): void {
  const status = store.getSnapshot().status;
  if (!status) return;
  const progress = asRecord(value);
  store.update({
    status: {
      ...status,
      downloadedBytes: Math.max(status.downloadedBytes, num(progress.downloadedBytes)),
      totalBytes: optionalNumber(progress.totalBytes),
      percentage: optionalNumber(progress.percentage),
    },
  });
}

function recordFailure(failure: unknown): void {
  const message = errorText(failure);
  store.update({ error: message, loading: false });
  logError(`Update operation failed: ${message}`);
}

let initialized: Promise<void> | null = null;

/** Starts listening to the update manager and reads its status; runs once per page. */
function initialize(): Promise<void> {
  initialized ??= (async () => {
    try {
      await listen("update://status", applyStatus);
      await listen("update://download-progress", applyProgress);
      applyStatus(await invoke("get_update_status"));
    } catch (failure) {
      recordFailure(failure);
    }
  })();
  return initialized;
}

export const updateStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, initialize };
