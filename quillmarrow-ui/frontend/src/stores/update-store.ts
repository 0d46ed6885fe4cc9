import { invoke, listen } from "../bridge/native-bridge";
import { errorText, logError } from "../lib/log-bridge";
import { asRecord, flag, isRecord, num, text } from "../lib/normalise";
import { createSnapshotStore } from "./store";

export interface UpdateRelease {
  version: string;
  isBeta: boolean;
  releaseDate: string;
  shortDescription: string;
}

export type UpdatePhase = "idle" | "checking" | "downloading" | "verifying" | "awaitingElevation" | "failed";
export type UpdateResult = "never" | "current" | "available" | "error";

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

export function parseUpdateRelease(value: unknown): UpdateRelease {
  const record = asRecord(value);
  return {
    version: text(record.version),
    isBeta: flag(record.isBeta),
    releaseDate: text(record.releaseDate),
    shortDescription: text(record.shortDescription),
  };
}

const optionalNumber = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const optionalText = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

function statusRecord(value: unknown) {
  if (typeof value !== "string") return asRecord(value);
  try {
    return asRecord(JSON.parse(value));
  } catch {
    return {};
  }
}

/** A status as an object or as its JSON text; unknown phases and results take "idle" and "never". */
export function parseUpdateStatus(value: unknown): UpdateStatus {
  const record = statusRecord(value);
  const phase = PHASES.find((p) => p === record.phase) ?? "idle";
  const lastResult = RESULTS.find((r) => r === record.lastResult) ?? "never";
  const release = isRecord(record.availableUpdate) ? parseUpdateRelease(record.availableUpdate) : undefined;
  return {
    installedVersion: text(record.installedVersion),
    installedChannel: record.installedChannel === "beta" ? "beta" : "stable",
    architecture: text(record.architecture),
    phase,
    automaticChecksEnabled: flag(record.automaticChecksEnabled),
    includeBetaUpdates: flag(record.includeBetaUpdates),
    lastCheckedAt: optionalNumber(record.lastCheckedAt),
    lastResult,
    lastError: optionalText(record.lastError),
    error: optionalText(record.error),
    availableUpdate: release && release.version ? release : undefined,
    downloadedBytes: Math.max(0, num(record.downloadedBytes)),
    totalBytes: optionalNumber(record.totalBytes),
    percentage: optionalNumber(record.percentage),
  };
}

const store = createSnapshotStore<UpdateSnapshot>({ status: null, loading: true, error: "", lastOperation: null });

function applyStatus(value: unknown, operation?: UpdateSnapshot["lastOperation"]): UpdateStatus {
  const status = parseUpdateStatus(value);
  store.update({ status, error: "", loading: false, lastOperation: operation ?? store.getSnapshot().lastOperation });
  return status;
}

/** Progress moves forward only: a late event with fewer bytes does not shrink the shown size. */
function applyProgress(value: unknown): void {
  const held = store.getSnapshot().status;
  if (!held) return;
  const record = asRecord(value);
  store.update({
    status: {
      ...held,
      downloadedBytes: Math.max(held.downloadedBytes, num(record.downloadedBytes)),
      totalBytes: optionalNumber(record.totalBytes),
      percentage: optionalNumber(record.percentage),
    },
  });
}

function recordFailure(failure: unknown, operation?: UpdateSnapshot["lastOperation"]): void {
  const message = errorText(failure);
  store.update({ error: message, loading: false, lastOperation: operation ?? store.getSnapshot().lastOperation });
  logError(`Update operation failed: ${message}`);
}

let initialized: Promise<void> | null = null;

/** Starts listening to the update manager and reads its status; runs once per page. */
function initialize(): Promise<void> {
  initialized ??= (async () => {
    try {
      await listen("update://status", (payload) => applyStatus(payload));
      await listen("update://download-progress", applyProgress);
      applyStatus(await invoke("get_update_status"));
    } catch (failure) {
      recordFailure(failure);
    }
  })();
  return initialized;
}

async function run(command: string, args: Record<string, unknown> | undefined, operation?: "check" | "download"): Promise<UpdateStatus> {
  try {
    return applyStatus(await invoke(command, args), operation);
  } catch (failure) {
    recordFailure(failure, operation);
    throw failure;
  }
}

async function runRecorded(command: string, args?: Record<string, unknown>): Promise<void> {
  try {
    applyStatus(await invoke(command, args));
  } catch (failure) {
    recordFailure(failure);
  }
}

function checkNow(): Promise<UpdateStatus> {
  store.update({ lastOperation: "check", error: "" });
  return run("check_for_updates", undefined, "check");
}

function downloadAndInstall(): Promise<UpdateStatus> {
  store.update({ lastOperation: "download", error: "" });
  return run("download_and_install_update", undefined, "download");
}

async function cancelDownload(): Promise<void> {
  try {
    applyStatus(await invoke("cancel_update_download"), "download");
  } catch (failure) {
    recordFailure(failure, "download");
  }
}

async function openReleaseNotes(): Promise<void> {
  try {
    await invoke("open_update_release_notes");
  } catch (failure) {
    recordFailure(failure);
  }
}

export const updateStore = {
  getSnapshot: store.getSnapshot,
  subscribe: store.subscribe,
  initialize,
  checkNow,
  setAutomaticChecks: (enabled: boolean) => runRecorded("set_automatic_update_checks", { enabled }),
  setIncludeBeta: (enabled: boolean) => runRecorded("set_include_beta_updates", { enabled }),
  downloadAndInstall,
  cancelDownload,
  openReleaseNotes,
};
