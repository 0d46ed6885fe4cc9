import { useEffect, useState } from "react";
import { invoke } from "../bridge/native-bridge";
import {
  initialConnectionState,
  normaliseConnection,
  onConnectionState,
  onProtocolError,
  onServiceGoodbye,
  type ServiceConnectionState,
} from "../bridge/service-events";

const POLL_MS = 1000;

/** The service connection as the shell tracks it: polled every second and pushed by events. */
export function useServiceConnection(): ServiceConnectionState {
  const [connection, setState] = useState<ServiceConnectionState>(initialConnectionState);
  // an unchanged state keeps its identity, so the once-a-second poll re-renders nothing
  const setConnection = (next: ServiceConnectionState | ((s: ServiceConnectionState) => ServiceConnectionState)) =>
    setState((current) => {
      const value = typeof next === "function" ? next(current) : next;
      return value.connected === current.connected && value.status === current.status && value.errorMessage === current.errorMessage ? current : value;
    });
  useEffect(() => {
    let alive = true;
    const poll = () =>
      invoke("get_service_connection_state").then(
        (reply) => alive && setConnection(normaliseConnection(reply)),
        () => alive && setConnection(initialConnectionState()),
      );
    void poll();
    const timer = setInterval(poll, POLL_MS);
    const keepWithMessage = (event: { message: string }) => setConnection((state) => ({ ...state, errorMessage: event.message }));
    const offState = onConnectionState((state) => setConnection(state));
    const offGoodbye = onServiceGoodbye(keepWithMessage);
    const offProtocol = onProtocolError(keepWithMessage);
    return () => {
      alive = false;
      clearInterval(timer);
      offState();
      offGoodbye();
      offProtocol();
    };
  }, []);
  return connection;
}
