import { invoke } from "../bridge/native-bridge";
import { asBinaryReply } from "./binary-reply";
import { OVERVIEW_INVALID } from "./overview-frame";
import { asRecord, parseJsonText } from "../lib/normalise";

export interface PortService {
  name: string;
  description: string;
  transport: string;
}

export async function fetchOverviewTraffic(afterBucketSecond: number): Promise<ArrayBuffer> {
  return asBinaryReply(await invoke("get_overview_traffic_snapshot", { afterBucketSecond }), OVERVIEW_INVALID);
}

export async function fetchRealtimeSnapshot(
  zone: number,
  appIdentityId: number,
  options: { connections?: boolean; latest?: number } = {},
): Promise<ArrayBuffer> {
  const reply = await invoke("get_realtime_snapshot", {
    zone,
    appIdentityId,
    connections: options.connections ?? false,
    latest: options.latest ?? 0,
  });
  return asBinaryReply(reply, "Invalid Realtime response.");
}

export async function fetchRealtimeChart(appIdentityId: number, flowId: string, afterBucketSecond: number): Promise<ArrayBuffer> {
  return asBinaryReply(await invoke("get_realtime_chart", { appIdentityId, flowId, afterBucketSecond }), "Invalid Realtime response.");
}

const inRange = (value: number, max: number) => Number.isInteger(value) && value >= 0 && value <= max;

export async function fetchPortService(protocol: number, port: number): Promise<PortService | null> {
  if (!inRange(protocol, 255) || !inRange(port, 65535)) throw new Error("Invalid port service selection.");
  const reply = parseJsonText(await invoke("get_realtime_port_service", { protocol, port }));
  if (reply === null) return null;
  const record = asRecord(reply);
  if (reply !== record || typeof record.name !== "string" || typeof record.description !== "string" || typeof record.transport !== "string") {
    throw new Error("Invalid port service response.");
  }
  return { name: record.name, description: record.description, transport: record.transport };
}

export async function resetRealtimeTotals(): Promise<void> {
  await invoke("reset_realtime_totals");
}

export async function requestConnectionChartSetting(enabled?: boolean): Promise<boolean> {
  const reply = asRecord(parseJsonText(await invoke("connection_chart_settings", { enabled: enabled ?? null })));
  if (typeof reply.enabled !== "boolean") throw new Error("Invalid connection-chart setting.");
  return reply.enabled;
}
