import { useSyncExternalStore } from "react";

export interface Store<T> {
  getSnapshot(): T;
  subscribe(listener: () => void): () => void;
}

/** An immutable snapshot replaced as a whole; listeners are told synchronously. */
export function createSnapshotStore<T>(initial: T, onFirstSubscribe?: () => void) {
  let snapshot = initial;
  let started = false;
  const listeners = new Set<() => void>();
  return {
    getSnapshot: () => snapshot,
    subscribe(listener: () => void) {
      const entry = () => listener();
      listeners.add(entry);
      if (!started && onFirstSubscribe) {
        started = true;
        onFirstSubscribe();
      }
      return () => {
        listeners.delete(entry);
      };
    },
    set(next: T) {
      if (next === snapshot) return;
      snapshot = next;
      for (const listener of [...listeners]) listener();
    },
    update(change: Partial<T>) {
      this.set({ ...snapshot, ...change });
    },
    listenerCount: () => listeners.size,
  };
}

export const useStore = <T,>(store: Store<T>): T => useSyncExternalStore(store.subscribe, store.getSnapshot);

/** One derived value of a store; its caller renders again only when that value changes (compared with ===). */
export const useStoreValue = <T, V>(store: Store<T>, select: (snapshot: T) => V): V =>
  useSyncExternalStore(store.subscribe, () => select(store.getSnapshot()));
