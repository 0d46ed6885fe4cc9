import { useT } from "../i18n";
import { useStore } from "../stores/store";
import { statisticsSettingsStore } from "../stores/toggle-settings-store";
import { ConnectionChartSetting, SettingsItem, SettingsPage, SettingsSection } from "../traffic/ConnectionChartSetting";
import { Switch } from "../ui/overlays";
import { Badge } from "../ui/primitives";

export function StatisticsPage({ connected }: { connected: boolean }) {
  const t = useT();
  const store = useStore(statisticsSettingsStore);
  const disabled = !connected || store.status === "idle" || store.status === "loading" || store.status === "saving";
  const error = store.error || (!connected ? t("settings.statistics.disconnected") : "");
  return (
    <SettingsPage title={t("settings.statistics.title")} description={t("settings.statistics.description")}>
      <SettingsSection title={t("settings.statistics.group")}>
        <SettingsItem
          title={t("settings.statistics.application.title")}
          description={t("settings.statistics.application.description")}
          control={<Badge tone="success">{t("settings.statistics.alwaysOn")}</Badge>}
        />
        <SettingsItem
          title={t("settings.statistics.connections.title")}
          description={t("settings.statistics.connections.description")}
          htmlFor="statistics-connections"
          disabled={disabled}
          error={error || undefined}
          control={
            <Switch
              id="statistics-connections"
              checked={store.connectionHistoryEnabled}
              disabled={disabled}
              onCheckedChange={(enabled) => !disabled && void statisticsSettingsStore.setConnectionHistoryEnabled(enabled)}
            />
          }
        />
      </SettingsSection>
      <ConnectionChartSetting connected={!disabled} />
    </SettingsPage>
  );
}
