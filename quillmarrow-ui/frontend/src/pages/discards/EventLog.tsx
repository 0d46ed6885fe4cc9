import { useCallback, useEffect, useRef, useState } from "react";
import { classifySearch, clearedFilters, filtersActive, type DiscardEvent, type DiscardGroup } from "../../discards/discard-records";
import { discardsStore, useDiscards } from "../../stores/discards-store";
import DiscardEventDialog from "./DiscardEventDialog";
import { DiscardChips } from "./DiscardChips";
import { DiscardList, type ListRow } from "./DiscardList";
import { DiscardToolbar } from "./DiscardToolbar";
import { EvidenceBanner } from "./EvidenceBanner";
import type { DiscardEvidence } from "./discard-view";

const SEARCH_DELAY_MS = 300;
const NOW_TICK_MS = 30_000;

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), NOW_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

/** 300 ms after the last keystroke the text becomes an address or a process filter. */
function useSearchFilter(search: string): void {
  useEffect(() => {
    const timer = setTimeout(() => {
      const { remoteAddr, process } = classifySearch(search);
      const { filters } = discardsStore.getSnapshot();
      if (filters.remoteAddr !== remoteAddr || filters.process !== process) discardsStore.setFilters({ remoteAddr, process });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search]);
}

interface EventLogProps {
  evidence: DiscardEvidence | null;
  search: string;
  locale: string;
  relativeTimeLocale: string;
  onSearchChange: (text: string) => void;
  onClearEvidence: () => void;
  onOpenApp: (appId: number) => void;
}

/** The filterable, virtual list of recorded events and its detail dialog. */
export function EventLog({ evidence, search, locale, relativeTimeLocale, onSearchChange, onClearEvidence, onOpenApp }: EventLogProps) {
  const snapshot = useDiscards();
  const now = useNow();
  const [openId, setOpenId] = useState<number | null>(null);
  const lastShown = useRef<{ event: DiscardEvent; group: DiscardGroup | null } | null>(null);
  useSearchFilter(search);
  const grouped = snapshot.grouped && !evidence;
  const { groups, events } = snapshot;
  // rows are read by index: a long log is not copied on every page it grows by
  const count = grouped ? groups.length : events.length;
  const rowAt = useCallback(
    (index: number): ListRow => (grouped ? { event: groups[index].event, group: groups[index] } : { event: events[index], group: null }),
    [grouped, groups, events],
  );
  if (openId !== null) {
    const group = grouped ? groups.find((g) => g.event.id === openId) : undefined;
    const event = group?.event ?? (grouped ? undefined : events.find((e) => e.id === openId));
    if (event) lastShown.current = { event, group: group ?? null };
  }
  const shown = openId !== null ? lastShown.current : null;
  const onOpen = useCallback((id: number) => setOpenId(id), []);
  const { filters } = snapshot;
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3" data-testid="discard-event-log">
      {snapshot.error && (
        <p className="text-sm text-destructive" role="alert" data-testid="discards-error">
          {snapshot.error}
        </p>
      )}
      {evidence && (
        <EvidenceBanner evidence={evidence} matchedCount={snapshot.matchedCount} ready={snapshot.status === "ready"} locale={locale} onClear={onClearEvidence} />
      )}
      <DiscardToolbar
        search={search}
        filters={filters}
        grouped={grouped}
        evidence={evidence !== null}
        onSearchChange={onSearchChange}
        onChange={discardsStore.setFilters}
        onGroupedChange={discardsStore.setGrouped}
      />
      <DiscardChips
        filters={filters}
        grouped={grouped}
        matchedCount={snapshot.matchedCount}
        locale={locale}
        evidence={evidence !== null}
        onChange={discardsStore.setFilters}
        onClearSearch={() => onSearchChange("")}
        onResetAll={() => {
          onSearchChange("");
          discardsStore.replaceFilters(clearedFilters(filters.windowSeconds));
        }}
      />
      <DiscardList
        count={count}
        rowAt={rowAt}
        loading={snapshot.status === "loading"}
        filtered={filtersActive(filters)}
        hasMore={snapshot.hasMore}
        loadingMore={snapshot.loadingMore}
        locale={locale}
        relativeTimeLocale={relativeTimeLocale}
        now={now}
        onOpen={onOpen}
        onLoadMore={() => void discardsStore.loadMore()}
      />
      <DiscardEventDialog
        event={shown?.event ?? null}
        group={shown?.group ?? null}
        locale={locale}
        open={openId !== null}
        onOpenChange={(open) => !open && setOpenId(null)}
        onOpenApp={onOpenApp}
      />
    </div>
  );
}
