import { AppWindow, CircleDashed, Laptop, MonitorCog, ShoppingCart, type LucideIcon } from "lucide-react";

const ICONS: Record<string, LucideIcon> = { system: Laptop, store: ShoppingCart, service: MonitorCog, win32: AppWindow };

/** The small picture of an application's type; a dashed circle for a type we do not know. */
export const appTypeIcon = (type: unknown): LucideIcon =>
  (typeof type === "string" && Object.prototype.hasOwnProperty.call(ICONS, type) ? ICONS[type] : undefined) ?? CircleDashed;
