import { invoke } from "../bridge/native-bridge";
import { asRecord, num, parseJsonText } from "../lib/normalise";
import { parseAnalysisResult, parseSecurityEventDetail, type AnalysisResult, type SecurityEventDetail } from "./security-event-detail";
import { parseSecurityEventList, type SecurityEventList } from "./security-event-records";

export const listSecurityEvents = async (): Promise<SecurityEventList> =>
  parseSecurityEventList(parseJsonText(await invoke("list_security_events")));

/** Resolves with the number of events the service marked. */
export const acknowledgeSecurityEvents = async (ids: readonly number[]): Promise<number> =>
  num(asRecord(parseJsonText(await invoke("acknowledge_security_events", { ids }))).acknowledged);

export const getSecurityEventDetail = async (id: number): Promise<SecurityEventDetail> =>
  parseSecurityEventDetail(parseJsonText(await invoke("get_security_event_detail", { id })));

export const analyzeSecurityEvent = async (id: number): Promise<AnalysisResult> =>
  parseAnalysisResult(parseJsonText(await invoke("analyze_security_event", { id })));

/** Resolves with the number of events the service changed. */
export const setSecurityEventsMuted = async (ids: readonly number[], muted: boolean): Promise<number> =>
  num(asRecord(parseJsonText(await invoke("set_security_events_muted", { ids, muted }))).updated);
