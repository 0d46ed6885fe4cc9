import { useCallback, useEffect, useRef, useState } from "react";
import { failureText } from "../../lib/normalise";
import { analyzeSecurityEvent, getSecurityEventDetail } from "../../security/security-commands";
import type { AnalysisSummary, SecurityEventDetail } from "../../security/security-event-detail";

export interface EventDetailState {
  detail: SecurityEventDetail | null;
  loading: boolean;
  error: string;
  analysis: AnalysisSummary | null;
  analysing: boolean;
  analysisError: string;
}

const EMPTY: EventDetailState = { detail: null, loading: false, error: "", analysis: null, analysing: false, analysisError: "" };

/** The open event's detail and analysis; a newer event or closing makes older answers harmless. */
export function useEventDetail(open: boolean, eventId: number): EventDetailState & { analyse: () => void } {
  const [state, setState] = useState<EventDetailState>(EMPTY);
  const request = useRef(0);

  useEffect(() => {
    const mine = ++request.current;
    if (!open || !(eventId > 0)) {
      setState(EMPTY);
      return;
    }
    setState({ ...EMPTY, loading: true });
    getSecurityEventDetail(eventId).then(
      (detail) => mine === request.current && setState((s) => ({ ...s, detail, analysis: detail.analysis, loading: false })),
      (failure) => mine === request.current && setState((s) => ({ ...s, error: failureText(failure), loading: false })),
    );
  }, [open, eventId]);

  const analyse = useCallback(() => {
    const mine = request.current;
    setState((s) => ({ ...s, analysing: true, analysisError: "" }));
    analyzeSecurityEvent(eventId).then(
      (result) => mine === request.current && setState((s) => ({ ...s, analysis: result.analysis, analysing: false })),
      (failure) => mine === request.current && setState((s) => ({ ...s, analysisError: failureText(failure), analysing: false })),
    );
  }, [eventId]);

  return { ...state, analyse };
}
