import { useLayoutEffect, useRef, type ReactNode } from "react";

/**
 * A figure whose text changes every second: its box takes the height of its text and is
 * laid out on its own, so that a new value lays out only this box and not the page. The
 * height follows the text (a value that wraps onto a second line still grows the box),
 * set in the same frame as the text is laid out.
 */
export function ContainedFigure({ className, testId, children }: { className: string; testId: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const outer = box.current;
    const inner = text.current;
    if (!outer || !inner) return;
    const observer = new ResizeObserver(() => {
      // style writes here are laid out again before the frame is painted
      outer.style.height = `${inner.getBoundingClientRect().height}px`;
      outer.style.contain = "size layout";
    });
    observer.observe(inner);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={box} className={className}>
      <div ref={text} data-testid={testId}>
        {children}
      </div>
    </div>
  );
}
