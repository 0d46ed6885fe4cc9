type Listener = (active: boolean, generation: number) => void;

/**
 * Polling is allowed only while the page is visible and the service is connected. The
 * web engine marks the page hidden while its window is minimised or hidden to the
 * notification area, so the page's visibility is the window's state.
 */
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
        if (mine !== mountNumber) return;
        windowVisible = document.visibilityState !== "hidden";
        publish();
      };
      check();
      document.addEventListener("visibilitychange", check);
      return () => {
        mountNumber++;
        generation++;
        serviceConnected = false;
        windowVisible = false;
        publish(true);
        document.removeEventListener("visibilitychange", check);
      };
    },
  };
}

export const windowActivityGate = createWindowActivityGate();
export type WindowActivityGate = ReturnType<typeof createWindowActivityGate>;
