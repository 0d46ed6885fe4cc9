import { useEffect } from "react";
import { useT } from "../i18n";
import { useStore } from "../stores/store";
import { updateStore } from "../stores/update-store";
import { Switch } from "../ui/overlays";
import { SettingsItem, SettingsSection } from "../ui/SettingsLayout";

export function VersionCheckerSection() {
  const t = useT();
  const update = useStore(updateStore);
  useEffect(() => void updateStore.initialize(), []);
  const disabled = update.loading || update.status === null;
  return (
    <SettingsSection title={t("settings.updates.title")}>
      <SettingsItem
        title={t("settings.updates.automatic.title")}
        description={t("settings.updates.automatic.description")}
        htmlFor="updates-automatic"
        disabled={disabled}
        error={update.error || undefined}
        control={
          <Switch
            id="updates-automatic"
            checked={update.status?.automaticChecksEnabled ?? true}
            disabled={disabled}
            onCheckedChange={(enabled) => void updateStore.setAutomaticChecks(enabled)}
          />
        }
      />
      <SettingsItem
        title={t("settings.updates.beta.title")}
        description={t("settings.updates.beta.description")}
        htmlFor="updates-beta"
        disabled={disabled}
        control={
          <Switch
            id="updates-beta"
            checked={update.status?.includeBetaUpdates ?? false}
            disabled={disabled}
            onCheckedChange={(enabled) => void updateStore.setIncludeBeta(enabled)}
          />
        }
      />
    </SettingsSection>
  );
}
