import { listen, readWindowState } from "../../bridge/native-bridge";

type Listener = (active: boolean, generation: number) => void;

/** Polling is allowed only while the window is visible, not minimised, and the service is connected. */
export function createWindowActivityGate() {
  let windowVisible = false;
  let serviceConnected = false;
  let active = false;
  let generation = 0;
  let mountNumber = 0;
  const listeners = new Set<Listener>();

  const publish = (silent = false) => {
    const next = windowVisible && serviceConnected;
    if (next === active) return;
    active = next;
    if (!next && !silent) generation++;
    for (const listener of [...listeners]) listener(active, generation);
  };

  return {
    isActive: () => active,
    generation: () => generation,
    setServiceConnected(connected: boolean) {
      serviceConnected = connected;
      publish();
    },
    subscribe(listener: Listener) {
      const entry: Listener = (a, g) => listener(a, g);
      listeners.add(entry);
      return () => {
        listeners.delete(entry);
      };
    },
    mount() {
      const mine = ++mountNumber;
      const check = () => {
        readWindowState().then(
          (state) => {
            if (mine !== mountNumber) return;
            windowVisible = state.visible && !state.minimized && document.visibilityState !== "hidden";
            publish();
          },
          () => {
            if (mine !== mountNumber) return;
            windowVisible = false;
            publish();
          },
        );
      };
      check();
      document.addEventListener("visibilitychange", check);
      window.addEventListener("resize", check);
      window.addEventListener("focus", check);
      window.addEventListener("blur", check);
      let stopWindowEvents: (() => void) | null = null;
      let unmounted = false;
      listen("window://state", check).then(
        (stop) => (unmounted ? stop() : (stopWindowEvents = stop)),
        () => undefined,
      );
      return () => {
        unmounted = true;
        mountNumber++;
        generation++;
        serviceConnected = false;
        windowVisible = false;
        publish(true);
        document.removeEventListener("visibilitychange", check);
        window.removeEventListener("resize", check);
        window.removeEventListener("focus", check);
        window.removeEventListener("blur", check);
        stopWindowEvents?.();
      };
    },
  };
}

export const windowActivityGate = createWindowActivityGate();
export type WindowActivityGate = ReturnType<typeof createWindowActivityGate>;
