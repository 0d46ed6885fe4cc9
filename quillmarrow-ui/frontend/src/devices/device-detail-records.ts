import { asRecord, isRecord, text } from "../lib/normalise";
import {
  parseAddressBinding,
  parseIpName,
  parseLocalDevice,
  type AddressBindingRecord,
  type IpNameRecord,
  type LocalDeviceRecord,
} from "../security/security-event-detail";
import { parseSecurityEvent, type SecurityEvent } from "../security/security-event-records";
import { records, type LocalDeviceEntry } from "./device-records";

export interface LocalDeviceDetailReply {
  device: LocalDeviceRecord;
  binding: AddressBindingRecord | null;
  interfaceName: string;
  ipNames: IpNameRecord[];
  securityEvents: SecurityEvent[];
}

export function parseDeviceDetail(value: unknown): LocalDeviceDetailReply {
  const r = asRecord(value);
  return {
    device: parseLocalDevice(asRecord(r.device)),
    binding: isRecord(r.binding) ? parseAddressBinding(r.binding) : null,
    interfaceName: text(r.interfaceName),
    ipNames: records(r.ipNames).map(parseIpName),
    securityEvents: records(r.securityEvents).map(parseSecurityEvent),
  };
}

/** A list row built from a detail reply: the binding's gateway and router flags, the counts of its lists. */
export function deviceEntryFromDetail(detail: LocalDeviceDetailReply): LocalDeviceEntry {
  const { device, binding } = detail;
  const { primaryIdentifier: _p, identifiers: _i, services, metadata: _m, addresses, ...fields } = device;
  return {
    ...fields,
    isGateway: binding?.isGateway ?? false,
    isRouter: binding?.isRouter ?? false,
    ipCount: addresses.length,
    serviceCount: services.length,
  };
}
