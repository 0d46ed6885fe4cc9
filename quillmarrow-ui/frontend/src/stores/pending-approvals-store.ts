import { onConnectionState, onPendingChanged } from "../bridge/service-events";
import { removeWindowsNotification } from "../bridge/shell-commands";
import {
  listPendingFirewallRequests,
  resolveFirewallRequest,
  resolveFirewallRequests,
  type FirewallAction,
  type PendingFirewallRequest,
} from "../firewall/firewall-commands";
import type { FirewallDuration } from "../firewall/durations";
import { failureText } from "../lib/normalise";
import { createSnapshotStore } from "./store";

export interface PendingApprovalsSnapshot {
  requests: PendingFirewallRequest[];
  resolving: ReadonlySet<number>;
  error: string;
  status: "idle" | "loading" | "ready" | "error";
  revision: number;
}

const PENDING_DEBOUNCE_MS = 150;
let sequence = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

const store = createSnapshotStore<PendingApprovalsSnapshot>(
  { requests: [], resolving: new Set(), error: "", status: "idle", revision: 0 },
  start,
);

function start(): void {
  onPendingChanged(() => {
    timer ??= setTimeout(() => {
      timer = null;
      void load("");
    }, PENDING_DEBOUNCE_MS);
  });
  onConnectionState((state) => {
    if (state.connected) void load("");
  });
  void load("");
}

async function load(keptError: string): Promise<void> {
  const mine = ++sequence;
  if (store.getSnapshot().status === "idle") store.update({ status: "loading" });
  try {
    const requests = await listPendingFirewallRequests();
    if (mine !== sequence) return;
    store.update({ requests, error: keptError, status: "ready", revision: store.getSnapshot().revision + 1 });
  } catch (failure) {
    if (mine !== sequence) return;
    store.update({ error: failureText(failure), status: "error" });
  }
}

function withoutIdentities(ids: ReadonlySet<number>, resolvingChange: (set: Set<number>) => void): void {
  const current = store.getSnapshot();
  const resolving = new Set(current.resolving);
  resolvingChange(resolving);
  store.update({
    requests: current.requests.filter((r) => !ids.has(r.appIdentityId)),
    resolving,
    error: "",
    revision: current.revision + 1,
  });
}

function finishResolving(ids: number[]): void {
  const resolving = new Set(store.getSnapshot().resolving);
  for (const id of ids) resolving.delete(id);
  store.update({ resolving });
}

async function resolve(appIdentityId: number, action: FirewallAction, duration: FirewallDuration = "always"): Promise<boolean> {
  if (!(appIdentityId > 0) || store.getSnapshot().resolving.has(appIdentityId)) return false;
  withoutIdentities(new Set([appIdentityId]), (set) => set.add(appIdentityId));
  let error = "";
  try {
    await resolveFirewallRequest(appIdentityId, action, duration);
    void removeWindowsNotification(`firewall-${appIdentityId}`);
  } catch (failure) {
    error = failureText(failure);
    store.update({ error });
  }
  await load(error);
  finishResolving([appIdentityId]);
  return error === "";
}

async function resolveMany(ids: number[], action: FirewallAction): Promise<void> {
  const kept = ids.filter((id) => id > 0);
  if (kept.length === 0) return;
  withoutIdentities(new Set(kept), (set) => kept.forEach((id) => set.add(id)));
  let error = "";
  try {
    await resolveFirewallRequests(kept, action);
  } catch (failure) {
    error = failureText(failure);
    store.update({ error });
  }
  finishResolving(kept);
  void load(error);
}

function dropOptimistic(appIdentityId: number): void {
  const current = store.getSnapshot();
  if (!(appIdentityId > 0) || !current.requests.some((r) => r.appIdentityId === appIdentityId)) return;
  store.update({ requests: current.requests.filter((r) => r.appIdentityId !== appIdentityId), revision: current.revision + 1 });
}

export const pendingApprovalsStore = {
  getSnapshot: store.getSnapshot,
  subscribe: store.subscribe,
  refresh: () => load(""),
  resolve,
  resolveMany,
  dropOptimistic,
};
