import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, type ReactNode } from "react";
import { ROW_HEIGHT } from "./BreakdownRowItem";

const EXTRA_ROWS = 10;
// Rows are keyed by their slot, not their index: scrolling then updates the rendered rows'
// texts in place instead of replacing every row's elements.
const MIN_SLOTS = 128;

/** A fixed-row virtual list of one or two columns sharing one scroll area. */
export function VirtualRows({
  count,
  columns,
  renderCell,
  onRangeChange,
  resetKey,
  dimmed,
}: {
  count: number;
  columns: number;
  renderCell: (column: number, index: number) => ReactNode;
  onRangeChange?: (first: number, last: number) => void;
  resetKey: string;
  dimmed?: boolean;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  // a render per scroll event in its own task, not inside the event's dispatch
  const virtualizer = useVirtualizer({ count, getScrollElement: () => scroller.current, estimateSize: () => ROW_HEIGHT, overscan: EXTRA_ROWS, useFlushSync: false });
  const items = virtualizer.getVirtualItems();
  const slots = Math.max(MIN_SLOTS, items.length);
  const first = items.length ? items[0].index : 0;
  const last = items.length ? items[items.length - 1].index : -1;
  useEffect(() => {
    if (onRangeChange && last >= first) onRangeChange(first, last);
  }, [first, last, onRangeChange]);
  useEffect(() => {
    scroller.current?.scrollTo({ top: 0 });
  }, [resetKey]);
  return (
    <div ref={scroller} data-testid="breakdown-scroll" className="min-h-0 flex-1 overflow-y-auto" style={{ opacity: dimmed ? 0.6 : 1, contain: "strict" }}>
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {items.map((item) => (
          <div
            key={item.index % slots}
            className="grid gap-2"
            style={{ position: "absolute", top: 0, insetInlineStart: 0, width: "100%", height: ROW_HEIGHT, transform: `translateY(${item.start}px)`, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, contain: "strict" }}
          >
            {Array.from({ length: columns }, (_, column) => (
              <div key={column} className="min-w-0">
                {renderCell(column, item.index)}
              </div>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}
