// Loading of the non-app breakdown lists: protocols and users in one request per
// direction, addresses and ports in pages of 500 requested as rows come into view.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../../lib/normalise";
import { BREAKDOWN_PAGE, getCnnBreakdown, type BreakdownMode, type BreakdownRow } from "../../stats/stats-requests";
import { entityFilterToRequest, type StatsEntityFilter, type StatsPeriodRange, type StatsZone } from "../../stats/statsModel";

export interface BreakdownSource {
  breakdown: string;
  zone: StatsZone;
  modes: BreakdownMode[];
  range: StatsPeriodRange;
  filter: StatsEntityFilter | null;
}

const keyOf = (source: BreakdownSource) =>
  JSON.stringify({ ...source, filter: source.filter ? entityFilterToRequest(source.filter) : null });

/** One request per direction with limit 500; rows only for the key of the last completed request. */
export function useWholeBreakdown(source: BreakdownSource) {
  const key = keyOf(source);
  const [result, setResult] = useState<{ key: string; columns: BreakdownRow[][] } | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const number = useRef(0);
  const latest = useRef(source);
  latest.current = source;
  useEffect(() => {
    const mine = ++number.current;
    const { breakdown, zone, modes, range, filter } = latest.current;
    setLoading(true);
    setError("");
    Promise.all(modes.map((mode) => getCnnBreakdown({ breakdown, zone, mode, range, filter, limit: BREAKDOWN_PAGE }))).then(
      (replies) => {
        if (mine !== number.current) return;
        setResult({ key, columns: replies.map((reply) => reply.rows) });
        setLoading(false);
      },
      (failure) => {
        if (mine !== number.current) return;
        setError(failureText(failure));
        setLoading(false);
      },
    );
  }, [key]);
  return { columns: result?.key === key ? result.columns : null, loading, error };
}

interface PagedState {
  generation: number;
  loaded: Set<number>;
  inFlight: Set<number>;
  columns: (BreakdownRow | undefined)[][];
}

/** Rows at their offsets, a count from the service and pages fetched once each. */
export function usePagedBreakdown(source: BreakdownSource) {
  const key = keyOf(source);
  const latest = useRef(source);
  latest.current = source;
  const paging = useRef<PagedState>({ generation: 0, loaded: new Set(), inFlight: new Set(), columns: [] });
  const [count, setCount] = useState(0);
  const [error, setError] = useState("");
  const [inFlightCount, setInFlightCount] = useState(0);
  const [, setVersion] = useState(0);

  const requestPage = useCallback((page: number) => {
    const state = paging.current;
    if (state.loaded.has(page) || state.inFlight.has(page)) return;
    const generation = state.generation;
    const { breakdown, zone, modes, range, filter } = latest.current;
    state.inFlight.add(page);
    setInFlightCount(state.inFlight.size);
    const offset = page * BREAKDOWN_PAGE;
    Promise.all(modes.map((mode) => getCnnBreakdown({ breakdown, zone, mode, range, filter, limit: BREAKDOWN_PAGE, offset }))).then(
      (replies) => {
        if (generation !== paging.current.generation) return;
        replies.forEach((reply, column) => reply.rows.forEach((row, i) => (state.columns[column][offset + i] = row)));
        state.loaded.add(page);
        setCount(Math.max(...replies.map((reply) => reply.totalCount)));
        setVersion((v) => v + 1);
      },
      (failure) => {
        if (generation !== paging.current.generation) return;
        setError(failureText(failure));
        if (page === 0) {
          state.columns = state.columns.map(() => []);
          setCount(0);
        }
      },
    ).finally(() => {
      if (generation !== paging.current.generation) return;
      state.inFlight.delete(page);
      setInFlightCount(state.inFlight.size);
    });
  }, []);

  useEffect(() => {
    const modes = latest.current.modes;
    paging.current = { generation: paging.current.generation + 1, loaded: new Set(), inFlight: new Set(), columns: modes.map(() => []) };
    setCount(0);
    setError("");
    setVersion((v) => v + 1);
    requestPage(0);
  }, [key, requestPage]);

  const requestRows = useCallback(
    (first: number, last: number) => {
      if (last < first) return;
      for (let page = Math.floor(first / BREAKDOWN_PAGE); page <= Math.floor(last / BREAKDOWN_PAGE); page++) requestPage(page);
    },
    [requestPage],
  );

  return { key, count, error, loading: inFlightCount > 0, columns: paging.current.columns, loadedFirst: paging.current.loaded.has(0), requestRows };
}
