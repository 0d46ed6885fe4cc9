import { useCallback, useEffect, useRef, useState } from "react";
import { listRecentEndpoints } from "../../devices/device-commands";
import type { RecentEndpointList } from "../../devices/device-records";
import { failureText } from "../../lib/normalise";

const POLL_MS = 30_000;

/** The recent addresses, loaded while connected: every 30 s and when the window shows again, never while hidden. */
export function useRecentEndpoints(connected: boolean) {
  const [result, setResult] = useState<RecentEndpointList | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const running = useRef(false);
  const load = useCallback(async () => {
    if (running.current || document.visibilityState === "hidden") return;
    running.current = true;
    setLoading(true);
    try {
      setResult(await listRecentEndpoints());
      setError("");
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      running.current = false;
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    if (!connected) return;
    void load();
    const timer = setInterval(() => void load(), POLL_MS);
    const onVisible = () => {
      if (document.visibilityState !== "hidden") void load();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [connected, load]);
  return { result, error, loading };
}
