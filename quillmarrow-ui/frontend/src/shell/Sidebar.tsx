import { Activity, Ban, ChartColumn, Cog, House, Info, MonitorSmartphone, Network, PanelLeft, Shield, ShieldCheck } from "lucide-react";
import { useState } from "react";
import { useT } from "../i18n";
import { formatCount } from "../lib/traffic-formatters";
import { newAppsStore } from "../stores/new-apps-store";
import { pendingApprovalsStore } from "../stores/pending-approvals-store";
import { badgeCount, badgeTone, securityEventsStore } from "../stores/security-events-store";
import { useStore } from "../stores/store";
import { Separator, cx } from "../ui/primitives";
import { EmergencyStopControl } from "./EmergencyStopControl";
import { FirewallControlSwitch } from "./FirewallControlSwitch";
import type { ShellDialog } from "./ShellDialogs";
import type { PageKey } from "./routes";
import { SidebarNavItem } from "./SidebarNavItem";

interface SidebarProps {
  pageKey: PageKey;
  connected: boolean;
  locale: string;
  rtl: boolean;
  navigateTo: (path: string) => void;
  openDialog: ShellDialog["kind"] | null;
  onOpenSettings: () => void;
  onOpenAbout: () => void;
}

export function Sidebar({ pageKey, connected, locale, rtl, navigateTo, openDialog, onOpenSettings, onOpenAbout }: SidebarProps) {
  const t = useT();
  const [collapsed, setCollapsed] = useState(false);
  const pending = useStore(pendingApprovalsStore);
  const newApps = useStore(newAppsStore);
  const security = useStore(securityEventsStore);
  const item = (key: PageKey | PageKey[], path: string) => ({
    active: Array.isArray(key) ? key.includes(pageKey) : key === pageKey,
    collapsed,
    onClick: () => navigateTo(path),
  });
  return (
    <nav
      className={cx("flex h-full shrink-0 flex-col border-e border-sidebar-border bg-sidebar text-sidebar-foreground", collapsed ? "w-16" : "w-60")}
      aria-label={t("common.sidebar")}
    >
      <div className="flex h-14 items-center justify-between px-3">
        {!collapsed && <span className="font-semibold text-primary">{t("app.brand")}</span>}
        <button
          type="button"
          className="rounded-md p-1.5 hover:bg-sidebar-accent"
          title={collapsed ? t("navigation.expandSidebar") : t("navigation.collapseSidebar")}
          aria-label={collapsed ? t("navigation.expandSidebar") : t("navigation.collapseSidebar")}
          onClick={() => setCollapsed(!collapsed)}
        >
          <PanelLeft className={cx("h-4 w-4", rtl && "-scale-x-100")} />
        </button>
      </div>
      <Separator />
      <FirewallControlSwitch collapsed={collapsed} connected={connected} />
      <EmergencyStopControl collapsed={collapsed} connected={connected} />
      <Separator />
      <div className="flex flex-1 flex-col gap-0.5 overflow-y-auto px-2">
        <SidebarNavItem {...item("overview", "/")} icon={House} label={t("navigation.overview")} />
        <SidebarNavItem {...item("realtime", "/realtime")} icon={Activity} label={t("pages.realtime.title")} />
        <SidebarNavItem {...item("stats", "/stats")} icon={ChartColumn} label={t("navigation.stats")} />
        <SidebarNavItem {...item("dns", "/dns")} icon={Network} label={t("navigation.dns")} />
        <SidebarNavItem
          {...item(["apps", "pending"], "/apps")}
          icon={Shield}
          label={t("navigation.apps")}
          badge={pending.requests.length}
          badgeTone="warning"
          successBadge={newApps.appIds.size}
          successBadgeLabel={t("apps.newAlert.title", { formattedCount: formatCount(newApps.appIds.size, locale) })}
        />
        <SidebarNavItem {...item("devices", "/devices")} icon={MonitorSmartphone} label={t("navigation.devices")} />
        <SidebarNavItem {...item("discards", "/discards")} icon={Ban} label={t("navigation.discards")} />
        <SidebarNavItem
          {...item("security", "/security")}
          icon={ShieldCheck}
          label={t("navigation.securityEvents")}
          badge={badgeCount(security)}
          badgeTone={badgeTone(security)}
        />
        <Separator />
        <SidebarNavItem active={openDialog === "settings"} collapsed={collapsed} icon={Cog} label={t("navigation.settings")} onClick={onOpenSettings} />
        <SidebarNavItem active={openDialog === "about"} collapsed={collapsed} icon={Info} label={t("navigation.about")} onClick={onOpenAbout} />
      </div>
    </nav>
  );
}
