import { invoke, listen } from "../bridge/native-bridge";
import { errorText, logError } from "../lib/log-bridge";
import { asRecord, flag, text } from "../lib/normalise";
import { createSnapshotStore } from "./store";

export interface UpdateRelease {
  version: string;
  isBeta: boolean;
  releaseDate: string;
  shortDescription: string;
}

// What the notifier needs of the update manager: whether its status could be read.
// The status itself is read by the Update dialog, which is not built yet.
export interface UpdateSnapshot {
  loading: boolean;
  error: string;
}

export function parseUpdateRelease(value: unknown): UpdateRelease {
  const record = asRecord(value);
  return {
    version: text(record.version),
    isBeta: flag(record.isBeta),
    releaseDate: text(record.releaseDate),
    shortDescription: text(record.shortDescription),
  };
}

const store = createSnapshotStore<UpdateSnapshot>({ loading: true, error: "" });

const statusArrived = () => store.update({ error: "", loading: false });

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
      await listen("update://status", statusArrived);
      await invoke("get_update_status");
      statusArrived();
    } catch (failure) {
      recordFailure(failure);
    }
  })();
  return initialized;
}

export const updateStore = { getSnapshot: store.getSnapshot, subscribe: store.subscribe, initialize };
