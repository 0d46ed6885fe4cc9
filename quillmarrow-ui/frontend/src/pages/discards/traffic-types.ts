import type { LayerKind } from "../../discards/discard-records";

/** The traffic-type filter's items, in their order. */
export const TRAFFIC_TYPES: { kind: LayerKind; key: string; english: string }[] = [
  { kind: "inboundTransport", key: "discards.tiles.silentDrops", english: "Silent inbound block" },
  { kind: "aleAuthRecvAccept", key: "discards.tiles.inboundDenied", english: "Inbound denied" },
  { kind: "aleAuthConnect", key: "discards.tiles.outboundBlocked", english: "Outbound blocked" },
];
