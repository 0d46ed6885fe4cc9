import { invoke } from "../bridge/native-bridge";
import { asRecord, flag, parseJsonText } from "../lib/normalise";
import {
  parseDeviceList,
  parsePruneResult,
  parseRecentEndpoints,
  type LocalDeviceList,
  type PruneResult,
  type RecentEndpointList,
} from "./device-records";
import { parseDeviceDetail, type LocalDeviceDetailReply } from "./device-detail-records";

export const DEVICE_LIST_LIMIT = 500;
export const RECENT_ENDPOINT_LIMIT = 256;

export const listLocalDevices = async (limit = DEVICE_LIST_LIMIT): Promise<LocalDeviceList> =>
  parseDeviceList(parseJsonText(await invoke("list_local_devices", { limit })));

export const listRecentEndpoints = async (limit = RECENT_ENDPOINT_LIMIT): Promise<RecentEndpointList> =>
  parseRecentEndpoints(parseJsonText(await invoke("list_recent_endpoints", { limit })));

/** Resolves true while the identification pass is queued or running. */
export async function composeLocalDevices(force = false, active = false): Promise<boolean> {
  const reply = asRecord(parseJsonText(await invoke("compose_local_devices", { force, active })));
  return flag(reply.pending) || flag(reply.queued);
}

export const pruneLocalDevices = async (): Promise<PruneResult> => parsePruneResult(parseJsonText(await invoke("prune_local_devices")));

/** The service's default sweep of the local network. */
export async function startNetworkScan(): Promise<void> {
  await invoke("try_hard_local_device_discovery", {});
}

/** A sweep of one address. */
export async function probeDeviceAddress(address: string): Promise<void> {
  await invoke("try_hard_local_device_discovery", { startAddress: address, endAddress: address });
}

export const getLocalDeviceDetail = async (id: number): Promise<LocalDeviceDetailReply> =>
  parseDeviceDetail(parseJsonText(await invoke("get_local_device_detail", { id })));
