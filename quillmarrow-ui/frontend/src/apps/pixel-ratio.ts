// The display's device pixel ratio, watched only while some icon is on screen: window
// resizes and a media query for the current resolution (renewed after every change)
// tell when it moves, e.g. when the window goes to another monitor.
import { useSyncExternalStore } from "react";

const listeners = new Set<() => void>();
let ratio = readRatio();
let stopWatching: (() => void) | null = null;

function readRatio(): number {
  const reported = typeof window === "undefined" ? undefined : window.devicePixelRatio;
  return typeof reported === "number" && Number.isFinite(reported) && reported > 0 ? reported : 1;
}

function watch(): () => void {
  let query: MediaQueryList | null = null;
  const check = () => {
    watchResolution();
    const next = readRatio();
    if (next === ratio) return;
    ratio = next;
    for (const listener of [...listeners]) listener();
  };
  const watchResolution = () => {
    query?.removeEventListener("change", check);
    query = typeof window.matchMedia === "function" ? window.matchMedia(`(resolution: ${readRatio()}dppx)`) : null;
    query?.addEventListener("change", check);
  };
  watchResolution();
  window.addEventListener("resize", check);
  return () => {
    window.removeEventListener("resize", check);
    query?.removeEventListener("change", check);
  };
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1) {
    ratio = readRatio();
    stopWatching = watch();
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) {
      stopWatching?.();
      stopWatching = null;
    }
  };
}

export const usePixelRatio = () => useSyncExternalStore(subscribe, () => ratio);
