import { invoke } from "../bridge/native-bridge";
import { asRecord, num, parseJsonText } from "../lib/normalise";
import type { RouterKey, RouterSettings, RouterStatus } from "./router-records";

export const INVALID_ROUTER_PAGE = "Invalid router monitoring page.";

export async function routerRequest(operation: string, parameters: Record<string, unknown> = {}): Promise<unknown> {
  return parseJsonText(await invoke("router_request", { operation, requestJson: JSON.stringify(parameters) }));
}

const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** The status with every page of keys and remembered routers appended; a page that does not move on fails. */
export async function getRouterStatus(keyId = 0): Promise<RouterStatus> {
  const first = asRecord(await routerRequest("status", { keyId }));
  const keys = [...listOf(first.keys)];
  const remembered = [...listOf(first.rememberedRouters)];
  let offset = num(first.nextOffset, -1);
  while (offset >= 0) {
    const page = asRecord(await routerRequest("status", { keyId, offset }));
    keys.push(...listOf(page.keys));
    remembered.push(...listOf(page.rememberedRouters));
    const next = num(page.nextOffset, -1);
    if (next >= 0 && next <= offset) throw new Error(INVALID_ROUTER_PAGE);
    offset = next;
  }
  return { ...first, keys, rememberedRouters: remembered, nextOffset: offset } as unknown as RouterStatus;
}

export const configureRouterMonitoring = (settings: RouterSettings) => routerRequest("configure", { settings });

export const checkRoutersNow = () => routerRequest("check");

export const acceptRouterKey = (key: RouterKey) =>
  routerRequest("accept", { keyId: key.id, revision: key.revision, fingerprint: key.lastObserved });

export const setRouterDetection = (category: string, enabled: boolean) => routerRequest("detection", { category, enabled });

export const forgetRouter = (mac: string) => routerRequest("forget", { mac });

export const setGatewayMacNotifications = (mac: string, enabled: boolean) => routerRequest("mac_notifications", { mac, enabled });
