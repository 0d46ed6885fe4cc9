import { invoke } from "../bridge/native-bridge";
import { asRecord, num, parseJsonText } from "../lib/normalise";
import { parseDiscardEventDetail, type DiscardEventDetail } from "./discard-event-detail";
import { parseDiscardOverview, type DiscardOverview } from "./discard-overview-records";
import { discardRequestBody, listOf, parseDiscardEvent, parseDiscardGroup, type DiscardEvent, type DiscardFilters, type DiscardGroup } from "./discard-records";

const listRequest = async (body: Record<string, unknown>) =>
  asRecord(parseJsonText(await invoke("list_discard_events", { requestJson: JSON.stringify(body) })));

export async function listDiscardEvents(filters: DiscardFilters, paging: { limit: number; beforeId?: number }): Promise<{ events: DiscardEvent[]; matchedCount: number }> {
  const reply = await listRequest(discardRequestBody(filters, paging));
  return { events: listOf(reply.events, parseDiscardEvent), matchedCount: num(reply.matchedCount) };
}

export async function listDiscardGroups(filters: DiscardFilters, paging: { limit: number; offset?: number }): Promise<{ groups: DiscardGroup[]; matchedCount: number }> {
  const reply = await listRequest(discardRequestBody(filters, { ...paging, grouped: true }));
  return { groups: listOf(reply.groups, parseDiscardGroup), matchedCount: num(reply.matchedCount) };
}

export const getDiscardEventDetail = async (id: number): Promise<DiscardEventDetail> =>
  parseDiscardEventDetail(parseJsonText(await invoke("get_discard_event_detail", { id })));

export const getDiscardOverview = async (windowSeconds: number, regenerateAll = false): Promise<DiscardOverview> =>
  parseDiscardOverview(parseJsonText(await invoke("get_discard_overview", { requestJson: JSON.stringify({ windowSeconds, regenerateAll }) })));
