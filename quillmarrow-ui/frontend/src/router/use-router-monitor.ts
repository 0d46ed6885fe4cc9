import { useCallback, useEffect, useRef, useState } from "react";
import { onServiceEvent } from "../bridge/service-events";
import { securityEventsStore } from "../stores/security-events-store";
import { getRouterStatus } from "./router-commands";
import type { RouterStatus } from "./router-records";

const POLL_MS = 5000;

/** An error object as "Name: message", anything else as text. */
export function routerFailureText(failure: unknown): string {
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  return typeof failure === "string" ? failure : String(failure);
}

export interface RouterMonitor {
  state: RouterStatus | null;
  error: string;
  busy: boolean;
  run: (action: () => Promise<unknown>) => Promise<void>;
  refresh: () => Promise<void>;
}

export function useRouterMonitor(enabled: boolean, keyId = 0): RouterMonitor {
  const [state, setState] = useState<RouterStatus | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const sequence = useRef(0);
  const busyRef = useRef(false);
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;

  const load = useCallback(async () => {
    if (!enabledRef.current) return;
    const mine = ++sequence.current;
    try {
      const status = await getRouterStatus(keyId);
      if (mine !== sequence.current) return;
      setState(status);
      setError("");
    } catch (failure) {
      if (mine === sequence.current) setError(routerFailureText(failure));
    }
  }, [keyId]);

  useEffect(() => {
    setState(null);
    if (!enabled) return;
    void load();
    const timer = setInterval(() => void load(), POLL_MS);
    const stop = onServiceEvent((event) => {
      if (event.method !== "router.changed") return;
      void load();
      void securityEventsStore.refresh();
    });
    return () => {
      sequence.current++;
      clearInterval(timer);
      stop();
    };
  }, [enabled, load]);

  const run = useCallback(
    async (action: () => Promise<unknown>) => {
      if (busyRef.current || !enabledRef.current) return;
      busyRef.current = true;
      setBusy(true);
      try {
        await action();
        await load();
        await securityEventsStore.refresh();
      } catch (failure) {
        setError(routerFailureText(failure));
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    },
    [load],
  );

  return { state, error, busy, run, refresh: load };
}
