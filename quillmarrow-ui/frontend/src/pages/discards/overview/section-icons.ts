import { AppWindow, Ban, Globe, LayoutGrid, Network, Radio, Waves, type LucideIcon } from "lucide-react";
import type { OverviewSection } from "../discard-view";

export const SECTION_ICONS: Record<OverviewSection, LucideIcon> = {
  glance: LayoutGrid,
  rules: Ban,
  appsInbound: AppWindow,
  appsOutbound: AppWindow,
  sourcesInbound: Globe,
  destinationsOutbound: Globe,
  portsInbound: Network,
  portsOutbound: Network,
  icmp: Radio,
  background: Waves,
};
