import {
  Camera,
  Gamepad2,
  HardDrive,
  Laptop,
  Lightbulb,
  Monitor,
  MonitorSmartphone,
  Printer,
  Router,
  Smartphone,
  Speaker,
  Tablet,
  Tv,
  Wifi,
  type LucideIcon,
} from "lucide-react";
import type { Translate } from "../i18n";

interface DeviceTypeInfo {
  key: string;
  label: string;
  icon: LucideIcon;
}

const TYPES: Record<string, [string, LucideIcon]> = {
  router: ["Router", Router],
  accessPoint: ["Access point", Wifi],
  computer: ["Computer", Monitor],
  laptop: ["Laptop", Laptop],
  phone: ["Phone", Smartphone],
  tablet: ["Tablet", Tablet],
  tv: ["TV", Tv],
  speaker: ["Speaker", Speaker],
  printer: ["Printer", Printer],
  camera: ["Camera", Camera],
  nas: ["Storage", HardDrive],
  console: ["Game console", Gamepad2],
  iot: ["Smart device", Lightbulb],
};

export function deviceTypeInfo(device: { isGateway: boolean; isRouter: boolean; bestType: string }): DeviceTypeInfo {
  if (device.isGateway) return { key: "gateway", label: "Gateway", icon: Router };
  if (device.isRouter) return { key: "router", label: "Router", icon: Router };
  const known = Object.prototype.hasOwnProperty.call(TYPES, device.bestType) ? TYPES[device.bestType] : undefined;
  return known ? { key: device.bestType, label: known[0], icon: known[1] } : { key: "device", label: "Device", icon: MonitorSmartphone };
}

export const deviceTypeLabel = (t: Translate, info: DeviceTypeInfo) => t(`devices.type.${info.key}`, { defaultValue: info.label });

/** Gateways and routers are drawn in sky, other devices in the primary colour. */
export const isRouterLike = (device: { isGateway: boolean; isRouter: boolean }) => device.isGateway || device.isRouter;
