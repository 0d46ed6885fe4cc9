import { useCallback, useEffect, useRef, useState } from "react";
import { getDnsMetadata, type DnsMetadataRow } from "../../dns/dns-sources";
import { failureText } from "../../lib/normalise";
import { DNS_PAGE_SIZE, pagesOverlapping, type DnsSort } from "./dns-table";

export interface DnsQuery {
  nameFilter: string;
  source: string;
  sort: DnsSort;
  refreshCounter: number;
}

interface PagedRows {
  rows: (DnsMetadataRow | undefined)[];
  count: number;
  sources: string[];
  error: string;
  inFlight: number;
}

const EMPTY: PagedRows = { rows: [], count: 0, sources: [], error: "", inFlight: 0 };

/**
 * Rows of the DNS names table filled page by page: every change of the query starts
 * over from page 0, and replies or failures of an earlier query are dropped.
 */
export function useDnsRows(query: DnsQuery) {
  const [state, setState] = useState<PagedRows>(EMPTY);
  const generation = useRef(0);
  const requested = useRef(new Set<number>());
  const queryRef = useRef(query);
  queryRef.current = query;

  const requestPage = useCallback((page: number) => {
    if (requested.current.has(page)) return;
    requested.current.add(page);
    const mine = generation.current;
    const { nameFilter, source, sort } = queryRef.current;
    const offset = page * DNS_PAGE_SIZE;
    setState((s) => ({ ...s, inFlight: s.inFlight + 1 }));
    getDnsMetadata({ offset, limit: DNS_PAGE_SIZE, sortBy: sort.by, sortDirection: sort.direction, nameFilter, source }).then(
      (reply) => {
        if (mine !== generation.current) return;
        setState((s) => {
          const rows = s.rows.slice();
          reply.rows.forEach((row, i) => (rows[offset + i] = row));
          return { rows, count: reply.totalCount, sources: reply.sources, error: "", inFlight: s.inFlight - 1 };
        });
      },
      (failure) => {
        if (mine !== generation.current) return;
        // the page may be asked again by the next scroll into it
        requested.current.delete(page);
        setState((s) => ({
          ...s,
          ...(page === 0 ? { rows: [], count: 0 } : {}),
          error: failureText(failure),
          inFlight: s.inFlight - 1,
        }));
      },
    );
  }, []);

  const key = JSON.stringify([query.nameFilter, query.source, query.sort.by, query.sort.direction, DNS_PAGE_SIZE, query.refreshCounter]);
  useEffect(() => {
    generation.current++;
    requested.current = new Set();
    setState((s) => ({ ...EMPTY, sources: s.sources }));
    requestPage(0);
  }, [key, requestPage]);

  /** Asks for every page that holds a visible row and is neither loaded nor in flight. */
  const showRows = useCallback(
    (start: number, end: number) => {
      for (const page of pagesOverlapping(start, end, DNS_PAGE_SIZE)) requestPage(page);
    },
    [requestPage],
  );

  return { ...state, loading: state.inFlight > 0, showRows };
}
