import { useT } from "../i18n";
import { useStore } from "../stores/store";
import { passiveDiscoverySettingsStore } from "../stores/toggle-settings-store";
import { Switch } from "../ui/overlays";
import { SettingsItem, SettingsPage, SettingsSection } from "../ui/SettingsLayout";

export function DiscoveryPage({ connected }: { connected: boolean }) {
  const t = useT();
  const store = useStore(passiveDiscoverySettingsStore);
  const disabled = !connected || store.status === "loading" || store.status === "idle";
  const error = store.error || (!connected ? t("settings.discovery.disconnected") : "");
  return (
    <SettingsPage title={t("settings.discovery.title")} description={t("settings.discovery.description")}>
      <SettingsSection title={t("settings.discovery.group")}>
        <SettingsItem
          title={t("settings.discovery.passive.title")}
          description={t("settings.discovery.passive.description")}
          htmlFor="discovery-passive"
          disabled={disabled}
          error={error || undefined}
          control={
            <Switch
              id="discovery-passive"
              checked={store.passiveDiscoveryEnabled}
              disabled={disabled}
              onCheckedChange={(enabled) => connected && store.status !== "loading" && void passiveDiscoverySettingsStore.setPassiveDiscoveryEnabled(enabled)}
            />
          }
        />
      </SettingsSection>
    </SettingsPage>
  );
}
