import { useVirtualizer } from "@tanstack/react-virtual";
import { ShieldCheck } from "lucide-react";
import { useRef } from "react";
import { useT } from "../../i18n";
import type { SecurityEvent } from "../../security/security-event-records";
import type { WatchedServicePolicy } from "../../security/watched-services";
import { SecurityEventRow } from "./SecurityEventRow";

const ESTIMATED_ROW_PX = 51;
const EXTRA_ROWS = 10;

interface ListProps {
  events: SecurityEvent[];
  filtered: boolean;
  policies: readonly WatchedServicePolicy[];
  locale: string;
  relativeTimeLocale: string;
  now: number;
  connected: boolean;
  acking: ReadonlySet<number>;
  muting: ReadonlySet<number>;
  onOpen: (event: SecurityEvent) => void;
}

/** The events as a virtual list of rows measured as they are drawn. */
export function SecurityEventList({ events, filtered, policies, locale, relativeTimeLocale, now, connected, acking, muting, onOpen }: ListProps) {
  const t = useT();
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: events.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: EXTRA_ROWS,
    getItemKey: (index) => events[index].id,
    useFlushSync: false,
  });
  if (events.length === 0) {
    return (
      <div className="flex flex-col items-center gap-2 rounded-lg border border-dashed border-border p-8 text-center" data-testid="security-empty">
        <ShieldCheck className="h-8 w-8 text-muted-foreground" aria-hidden />
        {filtered ? (
          <p className="text-sm font-medium">{t("security.empty.filtered")}</p>
        ) : (
          <>
            <p className="text-sm font-medium">{t("security.empty.title")}</p>
            <p className="text-sm text-muted-foreground">{t("security.empty.description")}</p>
          </>
        )}
      </div>
    );
  }
  return (
    <div ref={scroller} className="min-h-[12rem] flex-1 overflow-y-auto rounded-lg border border-border bg-card" data-testid="security-event-list">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => {
          const event = events[item.index];
          return (
            <div
              key={item.key}
              ref={virtualizer.measureElement}
              data-index={item.index}
              style={{ position: "absolute", top: 0, insetInlineStart: 0, width: "100%", transform: `translateY(${item.start}px)` }}
            >
              <SecurityEventRow
                event={event}
                policies={policies}
                locale={locale}
                relativeTimeLocale={relativeTimeLocale}
                now={now}
                connected={connected}
                busy={acking.has(event.id) || muting.has(event.id)}
                onOpen={onOpen}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
