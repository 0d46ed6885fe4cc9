// Pages of 100 report rows, requested as rows come into view, each once.
import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../../lib/normalise";
import { getCnnIdentityReport, IDENTITY_PAGE, type IdentityReportQuery, type IdentityReportRow } from "../../stats/stats-requests";
import { entityFilterToRequest } from "../../stats/statsModel";

export function useIdentityReport(query: Omit<IdentityReportQuery, "offset">) {
  const key = JSON.stringify({ ...query, filter: entityFilterToRequest(query.filter) });
  const latest = useRef(query);
  latest.current = query;
  const paging = useRef({ generation: 0, loaded: new Set<number>(), inFlight: new Set<number>(), rows: [] as (IdentityReportRow | undefined)[] });
  const [count, setCount] = useState(0);
  const [error, setError] = useState("");
  const [inFlight, setInFlight] = useState(0);
  const [, setVersion] = useState(0);

  const requestPage = useCallback((page: number) => {
    const state = paging.current;
    if (state.loaded.has(page) || state.inFlight.has(page)) return;
    const generation = state.generation;
    state.inFlight.add(page);
    setInFlight(state.inFlight.size);
    const offset = page * IDENTITY_PAGE;
    getCnnIdentityReport({ ...latest.current, offset })
      .then(
        (reply) => {
          if (generation !== paging.current.generation) return;
          reply.rows.forEach((row, i) => (state.rows[offset + i] = row));
          state.loaded.add(page);
          setCount(reply.totalCount);
          setError("");
          setVersion((v) => v + 1);
        },
        (failure) => {
          if (generation !== paging.current.generation) return;
          setError(failureText(failure));
          if (page === 0) {
            state.rows = [];
            setCount(0);
          }
        },
      )
      .finally(() => {
        if (generation !== paging.current.generation) return;
        state.inFlight.delete(page);
        setInFlight(state.inFlight.size);
      });
  }, []);

  useEffect(() => {
    paging.current = { generation: paging.current.generation + 1, loaded: new Set(), inFlight: new Set(), rows: [] };
    setCount(0);
    setError("");
    setInFlight(0);
    setVersion((v) => v + 1);
    requestPage(0);
  }, [key, requestPage]);

  const requestRows = useCallback(
    (first: number, last: number) => {
      for (let page = Math.floor(first / IDENTITY_PAGE); page <= Math.floor(last / IDENTITY_PAGE); page++) requestPage(page);
    },
    [requestPage],
  );
  return { key, rows: paging.current.rows, count, error, loading: inFlight > 0, requestRows };
}
