import { useEffect, useState } from "react";

// The web engine hides the page while its window is minimised or hidden to the
// notification area, so the document's visibility stands for the window's state.
const visibleNow = () => document.visibilityState !== "hidden";

/** Whether the window is seen, asked again on every visibility, size or focus change. */
export function useWindowVisible(): boolean {
  const [visible, setVisible] = useState(visibleNow);
  useEffect(() => {
    const check = () => setVisible(visibleNow());
    check();
    document.addEventListener("visibilitychange", check);
    window.addEventListener("resize", check);
    window.addEventListener("focus", check);
    window.addEventListener("blur", check);
    return () => {
      document.removeEventListener("visibilitychange", check);
      window.removeEventListener("resize", check);
      window.removeEventListener("focus", check);
      window.removeEventListener("blur", check);
    };
  }, []);
  return visible;
}
