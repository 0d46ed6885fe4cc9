// The router monitoring status as the service sends it; times are Unix seconds.

export interface RouterPort {
  protocol: string;
  port: number;
}

export interface RouterSettings {
  enabled: boolean;
  ports: RouterPort[];
}

export interface CurrentRouter {
  mac: string;
  deviceId: number;
  deviceName: string;
  addresses: string[];
}

export interface RememberedRouter extends CurrentRouter {
  firstSeen: number;
  lastSeen: number;
  notifyMacChanges: boolean;
}

export interface RouterKey {
  id: number;
  mac: string;
  protocol: string;
  port: number;
  keyType: string;
  fingerprint: string;
  lastObserved: string;
  revision: number;
  firstSeen: number;
  lastSeen: number;
  address: string;
  certificate: string;
}

export interface RouterCheck {
  time: number;
  outcome: string;
  fingerprint: string;
  keyType: string;
  detail: string;
}

export interface RouterEndpoint {
  key: string;
  mac: string;
  protocol: string;
  port: number;
  family: number;
  address: string;
  scopeId: string;
  deviceId: number;
  deviceName: string;
  active: boolean;
  last: RouterCheck;
}

export interface RouterHistoryEntry {
  revision: number;
  decisionAt: number;
  action: string;
  mac: string;
  previousMac: string;
  fingerprint: string;
  previousFingerprint: string;
  last: { time: number; outcome: string; fingerprint: string };
}

export interface RouterStatus {
  settings: RouterSettings;
  routers: CurrentRouter[];
  rememberedRouters: RememberedRouter[];
  keys: RouterKey[];
  endpoints: RouterEndpoint[];
  history: RouterHistoryEntry[];
  disabledTypes: string[];
  eligible: number;
  pending: number;
  unconfirmed: number;
  suspended: boolean;
  stabilizing: boolean;
  limitation: string;
  nextOffset: number;
}

/** One entry per MAC: the remembered router, the gateway in use now, its keys and endpoints. */
export interface RouterView {
  mac: string;
  deviceId: number;
  name: string;
  addresses: string[];
  lastSeen: number;
  notifyMacChanges?: boolean;
  live: boolean;
  endpoints: RouterEndpoint[];
  keys: RouterKey[];
}
