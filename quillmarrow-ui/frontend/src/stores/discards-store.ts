import { onConnectionState, onDiscardsChanged } from "../bridge/service-events";
import { listDiscardEvents, listDiscardGroups } from "../discards/discard-commands";
import { groupIdentity, type DiscardEvent, type DiscardFilters, type DiscardGroup } from "../discards/discard-records";
import { failureText } from "../lib/normalise";
import { createSnapshotStore, useStore } from "./store";

export interface DiscardsSnapshot {
  events: DiscardEvent[];
  groups: DiscardGroup[];
  grouped: boolean;
  matchedCount: number;
  hasMore: boolean;
  filters: DiscardFilters;
  status: "idle" | "loading" | "ready" | "error";
  error: string;
  loadingMore: boolean;
  revision: number;
}

export const GROUPED_KEY = "quillmarrow-discards-grouped-v1";
export const SHOW_CHATTER_KEY = "quillmarrow-discards-show-chatter-v1";
export const EVENT_PAGE = 200;
export const GROUP_PAGE = 100;
const POLL_MS = 30_000;
const CHANGE_DELAY_MS = 300;
const CHANGE_SPACING_MS = 3000;

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: boolean): void {
  try {
    localStorage.setItem(key, String(value));
  } catch {
    // the choice holds for this run only
  }
}

let sequence = 0;
let running = false;
let runningSequence = 0;
let active = false;
let evidence = false;
let connected = true;
let pollTimer: ReturnType<typeof setInterval> | null = null;
let changeTimer: ReturnType<typeof setTimeout> | null = null;
let lastChangeRefresh = -Infinity;

const store = createSnapshotStore<DiscardsSnapshot>(
  {
    events: [],
    groups: [],
    grouped: readStored(GROUPED_KEY) !== "false",
    matchedCount: 0,
    hasMore: false,
    filters: { windowSeconds: 86400, excludeNoise: readStored(SHOW_CHATTER_KEY) === "false" },
    status: "idle",
    error: "",
    loadingMore: false,
    revision: 0,
  },
  () => {
    onDiscardsChanged(onChanged);
    onConnectionState((state) => {
      connected = state.connected;
      if (connected && active && subscribed()) restartPolling();
    });
    updatePolling();
  },
);

const subscribed = () => store.listenerCount() > 0;
const snapshot = () => store.getSnapshot();
const groupingInEffect = () => snapshot().grouped && !evidence;
const bump = (change: Partial<DiscardsSnapshot>) => store.update({ ...change, revision: snapshot().revision + 1 });

function onChanged(): void {
  const current = snapshot();
  const pagedOlder = current.events.length > EVENT_PAGE || current.groups.length > GROUP_PAGE;
  if (!active || !subscribed() || pagedOlder || changeTimer !== null) return;
  changeTimer = setTimeout(() => {
    changeTimer = null;
    const now = Date.now();
    if (now - lastChangeRefresh < CHANGE_SPACING_MS) return;
    lastChangeRefresh = now;
    void refresh();
  }, CHANGE_DELAY_MS);
}

function stopPolling(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
}

function restartPolling(): void {
  stopPolling();
  void refresh();
  pollTimer = setInterval(() => void refresh(), POLL_MS);
}

function updatePolling(): void {
  const shouldPoll = active && subscribed();
  if (shouldPoll && pollTimer === null) restartPolling();
  else if (!shouldPoll) stopPolling();
}

async function refresh(): Promise<void> {
  if (running || !connected) return;
  running = true;
  const mine = ++sequence;
  runningSequence = mine;
  if (snapshot().status === "idle") store.update({ status: "loading" });
  const { filters } = snapshot();
  try {
    const reply = groupingInEffect()
      ? await listDiscardGroups(filters, { limit: GROUP_PAGE }).then((r) => ({ groups: r.groups, events: [], matchedCount: r.matchedCount, full: r.groups.length >= GROUP_PAGE }))
      : await listDiscardEvents(filters, { limit: EVENT_PAGE }).then((r) => ({ events: r.events, groups: [], matchedCount: r.matchedCount, full: r.events.length >= EVENT_PAGE }));
    if (mine !== sequence) return;
    bump({ events: reply.events, groups: reply.groups, matchedCount: reply.matchedCount, hasMore: reply.full, status: "ready", error: "", loadingMore: false });
  } catch (failure) {
    if (mine === sequence) store.update({ status: "error", error: failureText(failure) });
  } finally {
    if (mine === runningSequence) running = false;
  }
}

/** Drops the running request's reply, so a new refresh may start at once. */
function supersede(): void {
  sequence++;
  running = false;
}

function setFilters(change: Partial<DiscardFilters>): void {
  if (typeof change.excludeNoise === "boolean" && !evidence) writeStored(SHOW_CHATTER_KEY, !change.excludeNoise);
  bump({ filters: { ...snapshot().filters, ...change }, loadingMore: false });
  supersede();
  if (active) void refresh();
}

/** Replaces the filters as a whole (the cleared set overlaid by a selection). */
function replaceFilters(next: DiscardFilters): void {
  const keys = new Set([...Object.keys(snapshot().filters), ...Object.keys(next)]);
  const change: Partial<DiscardFilters> = {};
  for (const key of keys) (change as Record<string, unknown>)[key] = (next as unknown as Record<string, unknown>)[key];
  setFilters(change);
}

function setGrouped(grouped: boolean): void {
  if (grouped === snapshot().grouped) return;
  writeStored(GROUPED_KEY, grouped);
  bump({ grouped, loadingMore: false });
  supersede();
  if (active) void refresh();
}

function setActive(next: boolean): void {
  active = next;
  updatePolling();
}

function setEvidenceActive(next: boolean): void {
  evidence = next;
}

async function loadMore(): Promise<void> {
  const current = snapshot();
  const grouped = groupingInEffect();
  const shown = grouped ? current.groups.length : current.events.length;
  if (current.loadingMore || !current.hasMore || !connected || shown === 0) return;
  store.update({ loadingMore: true });
  const mine = ++sequence;
  try {
    if (grouped) {
      const reply = await listDiscardGroups(current.filters, { limit: GROUP_PAGE, offset: shown });
      if (mine !== sequence) return;
      const listed = new Set(snapshot().groups.map((group) => groupIdentity(group.event)));
      const fresh = reply.groups.filter((group) => !listed.has(groupIdentity(group.event)));
      bump({ groups: [...snapshot().groups, ...fresh], matchedCount: reply.matchedCount, hasMore: reply.groups.length >= GROUP_PAGE, loadingMore: false });
    } else {
      const events = snapshot().events;
      const reply = await listDiscardEvents(current.filters, { limit: EVENT_PAGE, beforeId: events[events.length - 1].id });
      if (mine !== sequence) return;
      bump({ events: [...snapshot().events, ...reply.events], hasMore: reply.events.length >= EVENT_PAGE, loadingMore: false });
    }
  } catch (failure) {
    if (mine === sequence) bump({ loadingMore: false, error: failureText(failure) });
  }
}

function subscribe(listener: () => void): () => void {
  const remove = store.subscribe(listener);
  updatePolling();
  return () => {
    remove();
    updatePolling();
  };
}

export const discardsStore = {
  getSnapshot: store.getSnapshot,
  subscribe,
  refresh,
  setFilters,
  replaceFilters,
  setGrouped,
  setActive,
  setEvidenceActive,
  loadMore,
};
export const useDiscards = () => useStore(discardsStore);
