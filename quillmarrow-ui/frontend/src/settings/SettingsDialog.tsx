import { Ban, ChartColumn, Cog, Network, Radar, Router, Settings2, Shield, Wifi, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useT } from "../i18n";
import type { UnitsSystem } from "../lib/traffic-formatters";
import type { Theme } from "../shell/shell-context";
import { dnsMetadataSettingsStore } from "../stores/dns-metadata-settings-store";
import { discardStorageStore } from "../stores/discard-storage-store";
import { firewallApprovalsStore } from "../stores/firewall-approvals-store";
import { browserConnectorStore } from "../stores/settings-store";
import { useStore } from "../stores/store";
import { passiveDiscoverySettingsStore, statisticsSettingsStore } from "../stores/toggle-settings-store";
import { Dialog, DialogTitle } from "../ui/overlays";
import { Button, cx } from "../ui/primitives";
import { DetectionsPage } from "./DetectionsPage";
import { DiscardsPage } from "./DiscardsPage";
import { RouterSettingsPage } from "./RouterSettingsPage";
import { DiscoveryPage } from "./DiscoveryPage";
import { DnsPage } from "./DnsPage";
import { FirewallPage } from "./FirewallPage";
import { GeneralPage } from "./GeneralPage";
import { StatisticsPage } from "./StatisticsPage";

interface Category {
  value: string;
  key: string;
  icon: LucideIcon;
  security: boolean;
}

export const SETTINGS_CATEGORIES: readonly Category[] = [
  { value: "general", key: "general", icon: Settings2, security: false },
  { value: "statistics", key: "statistics", icon: ChartColumn, security: false },
  { value: "dns", key: "dns", icon: Network, security: false },
  { value: "discovery", key: "discovery", icon: Wifi, security: false },
  { value: "security-firewall", key: "firewall", icon: Shield, security: true },
  { value: "security-detections", key: "detections", icon: Radar, security: true },
  { value: "security-router", key: "router", icon: Router, security: true },
  { value: "security-discards", key: "discards", icon: Ban, security: true },
];

export interface SettingsDialogProps {
  connectionConnected: boolean;
  open: boolean;
  initialCategory?: string;
  theme: Theme;
  languagePreference: string;
  unitsSystem: UnitsSystem;
  onOpenChange: (open: boolean) => void;
  onThemeChange: (theme: Theme) => void;
  onUnitsSystemChange: (units: UnitsSystem) => void;
  onOpenRouters: () => void;
}

function CategoryButton({ category, active, onSelect }: { category: Category; active: boolean; onSelect: () => void }) {
  const t = useT();
  const Icon = category.icon;
  return (
    <button
      type="button"
      aria-current={active ? "page" : undefined}
      onClick={onSelect}
      className={cx("relative flex h-9 w-full items-center gap-3 rounded-md px-3 text-sm", active ? "bg-accent font-medium" : "hover:bg-accent")}
    >
      {active && <span className="absolute start-0 top-1/2 h-4 w-1 -translate-y-1/2 rounded-full bg-primary-solid" aria-hidden />}
      <Icon className="h-4 w-4 shrink-0" aria-hidden />
      <span className="truncate">{t(`settings.categories.${category.key}`)}</span>
    </button>
  );
}

function FirewallCategory({ connected }: { connected: boolean }) {
  const t = useT();
  const store = useStore(firewallApprovalsStore);
  const disabled = !connected || store.status === "loading" || store.status === "idle";
  const change = (fields: Parameters<typeof firewallApprovalsStore.update>[0]) => {
    if (connected && store.status !== "loading") void firewallApprovalsStore.update(fields);
  };
  return (
    <FirewallPage
      disabled={disabled}
      error={store.error || (!connected ? t("settings.firewall.disconnected") : "")}
      enabled={store.enabled}
      signedPolicy={store.signedPolicy}
      autoAllowWhenClientClosed={store.autoAllowWhenClientClosed}
      onEnabledChange={(enabled) => change({ enabled })}
      onSignedPolicyChange={(signedPolicy) => change({ signedPolicy })}
      onAutoAllowWhenClientClosedChange={(autoAllowWhenClientClosed) => change({ autoAllowWhenClientClosed })}
    />
  );
}

function refreshServiceSettings(): void {
  void browserConnectorStore.refresh();
  void firewallApprovalsStore.refresh();
  void passiveDiscoverySettingsStore.refresh();
  void dnsMetadataSettingsStore.refresh();
  void discardStorageStore.refresh();
  void statisticsSettingsStore.refresh();
}

export function SettingsDialog(props: SettingsDialogProps) {
  const t = useT();
  const { open, connectionConnected: connected } = props;
  const initial = props.initialCategory ?? "general";
  const [category, setCategory] = useState(initial);
  const [shownOpen, setShownOpen] = useState(open);
  // each opening starts at the category it was opened with
  if (open !== shownOpen) {
    setShownOpen(open);
    if (open) setCategory(initial);
  }
  useEffect(() => {
    if (open && connected) refreshServiceSettings();
  }, [open, connected]);

  let page;
  if (category === "general") page = <GeneralPage {...props} />;
  else if (category === "statistics") page = <StatisticsPage connected={connected} />;
  else if (category === "dns") page = <DnsPage connected={connected} />;
  else if (category === "discovery") page = <DiscoveryPage connected={connected} />;
  else if (category === "security-firewall") page = <FirewallCategory connected={connected} />;
  else if (category === "security-detections") page = <DetectionsPage connected={connected} />;
  else if (category === "security-router") page = <RouterSettingsPage connected={connected} onOpenRouters={props.onOpenRouters} />;
  else page = <DiscardsPage connected={connected} />;

  return (
    <Dialog
      open={open}
      onOpenChange={props.onOpenChange}
      label={t("settings.dialog.title")}
      className="flex overflow-hidden"
      style={{ padding: 0, height: "calc(100vh - 2rem)", width: "min(899px, calc(100vw - 4rem))", maxWidth: "none" }}
    >
      <aside className="flex w-56 shrink-0 flex-col gap-1 border-e border-border bg-sidebar p-3" data-testid="settings-categories">
        <DialogTitle className="mb-2 flex items-center gap-2 px-2 text-lg font-semibold">
          <Cog className="h-5 w-5" aria-hidden />
          {t("settings.dialog.title")}
        </DialogTitle>
        {SETTINGS_CATEGORIES.filter((c) => !c.security).map((c) => (
          <CategoryButton key={c.value} category={c} active={category === c.value} onSelect={() => setCategory(c.value)} />
        ))}
        <p className="mt-3 px-3 text-xs font-medium uppercase text-muted-foreground">{t("settings.categories.security")}</p>
        {SETTINGS_CATEGORIES.filter((c) => c.security).map((c) => (
          <CategoryButton key={c.value} category={c} active={category === c.value} onSelect={() => setCategory(c.value)} />
        ))}
      </aside>
      <div className="flex min-w-0 flex-1 flex-col" data-testid="settings-category" data-category={category}>
        {page}
        <footer className="flex justify-end border-t border-border px-6 py-3">
          <Button variant="outline" onClick={() => props.onOpenChange(false)}>
            {t("settings.close")}
          </Button>
        </footer>
      </div>
    </Dialog>
  );
}
