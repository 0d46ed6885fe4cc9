import { useEffect, useRef, useState } from "react";
import { getDiscardEventDetail } from "../../discards/discard-commands";
import type { DiscardEventDetail } from "../../discards/discard-event-detail";
import { failureText } from "../../lib/normalise";

export interface DiscardDetailState {
  detail: DiscardEventDetail | null;
  loading: boolean;
  error: string;
}

const EMPTY: DiscardDetailState = { detail: null, loading: false, error: "" };

/** The open event's detail; a newer event or closing makes older answers harmless. */
export function useDiscardDetail(open: boolean, eventId: number): DiscardDetailState {
  const [state, setState] = useState<DiscardDetailState>(EMPTY);
  const request = useRef(0);
  useEffect(() => {
    const mine = ++request.current;
    if (!open || !(eventId > 0)) {
      setState(EMPTY);
      return;
    }
    setState({ ...EMPTY, loading: true });
    getDiscardEventDetail(eventId).then(
      (detail) => mine === request.current && setState({ detail, loading: false, error: "" }),
      (failure) => mine === request.current && setState({ detail: null, loading: false, error: failureText(failure) }),
    );
  }, [open, eventId]);
  return state;
}
