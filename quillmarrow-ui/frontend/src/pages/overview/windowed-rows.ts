import { useLayoutEffect, useRef, useState } from "react";

export interface RowRange {
  start: number;
  end: number;
}

/** The rows of a fixed-height list that lie in the scrolled viewport, plus `overscan` either side; end is exclusive. */
export function visibleRowRange(scrollTop: number, viewportHeight: number, rowHeight: number, count: number, overscan: number): RowRange {
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewportHeight)) / rowHeight);
  return { start: Math.max(0, Math.min(count, first - overscan)), end: Math.min(count, last + overscan) };
}

/**
 * Keeps only the rows in view mounted: a long list costs style, layout, hit-testing and
 * paint on every frame of the page even when the list itself does not change.
 */
export function useWindowedRows<E extends HTMLElement>(count: number, rowHeight: number, overscan = 4) {
  const viewport = useRef<E>(null);
  const [range, setRange] = useState<RowRange>(() => visibleRowRange(0, 0, rowHeight, count, overscan));
  useLayoutEffect(() => {
    const element = viewport.current;
    if (!element) return;
    const read = () => {
      const next = visibleRowRange(element.scrollTop, element.clientHeight, rowHeight, count, overscan);
      setRange((held) => (held.start === next.start && held.end === next.end ? held : next));
    };
    read();
    const observer = new ResizeObserver(read);
    observer.observe(element);
    element.addEventListener("scroll", read, { passive: true });
    return () => {
      observer.disconnect();
      element.removeEventListener("scroll", read);
    };
  }, [count, rowHeight, overscan]);
  return { viewport, range };
}
