import { invoke } from "../bridge/native-bridge";
import { parseJsonText } from "../lib/normalise";
import { parseSecurityEventDetail, parseSecurityEventList, type SecurityEventDetail, type SecurityEventList } from "./security-event-records";

export const listSecurityEvents = async (): Promise<SecurityEventList> =>
  parseSecurityEventList(parseJsonText(await invoke("list_security_events")));

export const getSecurityEventDetail = async (id: number): Promise<SecurityEventDetail> =>
  parseSecurityEventDetail(parseJsonText(await invoke("get_security_event_detail", { id })));
