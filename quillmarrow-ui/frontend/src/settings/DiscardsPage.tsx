import { useState } from "react";
import { useT } from "../i18n";
import { i18n } from "../i18n";
import { discardStorageStore } from "../stores/discard-storage-store";
import { useStore } from "../stores/store";
import { ChoiceSelect } from "../ui/ChoiceSelect";
import { Disclosure } from "../ui/Disclosure";
import { Switch } from "../ui/overlays";
import { SettingsItem, SettingsPage, SettingsSection } from "../ui/SettingsLayout";
import {
  MAX_ROWS,
  RETENTION_HOURS,
  chatterChoices,
  chatterLabel,
  maxRowsLabel,
  retentionLabel,
  valuesForRetention,
  withCurrent,
  type DiscardStorageValues,
} from "./discard-storage";

export function DiscardsPage({ connected }: { connected: boolean }) {
  const t = useT();
  const store = useStore(discardStorageStore);
  const [limitsOpen, setLimitsOpen] = useState(false);
  const settings = store.settings;
  const locked = !connected || !settings || store.status === "loading" || store.status === "saving";
  const error = store.error || (!connected ? t("settings.discards.disconnected") : "");
  const language = i18n.language ?? "en";
  const current: DiscardStorageValues | null = settings
    ? { retentionHours: settings.retentionHours, chatterRetentionHours: settings.chatterRetentionHours, maxRows: settings.maxRows }
    : null;
  // the page shows the failure through the store's error line
  const save = (values: DiscardStorageValues) => !locked && void discardStorageStore.save(values).catch(() => undefined);
  const chatter = current?.chatterRetentionHours ?? null;
  return (
    <SettingsPage title={t("settings.discards.title")} description={t("settings.discards.description")}>
      <SettingsSection title={t("settings.discards.history.title")} description={t("settings.discards.history.description")}>
        <SettingsItem
          title={t("settings.discards.retention.title")}
          description={t("settings.discards.retention.description")}
          disabled={locked}
          error={error || undefined}
          control={
            current && (
              <ChoiceSelect
                label={t("settings.discards.retention.title")}
                value={current.retentionHours}
                choices={withCurrent(RETENTION_HOURS, current.retentionHours).map((o) => ({ value: o.value, label: retentionLabel(t, o.value, o.custom) }))}
                disabled={locked}
                onChange={(hours) => save(valuesForRetention(current, hours))}
              />
            )
          }
        />
        <SettingsItem
          title={t("settings.discards.chatter.title")}
          description={chatter === 0 ? t("settings.discards.chatter.immediateDescription") : t("settings.discards.chatter.description")}
          disabled={locked || chatter === 0}
          control={
            current && (
              <ChoiceSelect
                label={t("settings.discards.chatter.title")}
                value={current.chatterRetentionHours}
                choices={chatterChoices(current.retentionHours, current.chatterRetentionHours).map((o) => ({ value: o.value, label: chatterLabel(t, o.value, o.custom) }))}
                disabled={locked || chatter === 0}
                onChange={(hours) => save({ ...current, chatterRetentionHours: hours })}
              />
            )
          }
        />
      </SettingsSection>
      <SettingsSection title={t("settings.discards.advanced")} description={t("settings.discards.advancedDescription")}>
        <Disclosure
          title={t("settings.discards.storageLimits.title")}
          description={t("settings.discards.storageLimits.description")}
          open={limitsOpen}
          onOpenChange={setLimitsOpen}
        >
          <SettingsItem
            tone="two"
            title={t("settings.discards.immediate.title")}
            description={t("settings.discards.immediate.description")}
            htmlFor="discards-immediate"
            disabled={locked}
            control={
              <Switch
                id="discards-immediate"
                checked={chatter === 0}
                disabled={locked}
                onCheckedChange={(on) => current && save({ ...current, chatterRetentionHours: on ? 0 : -1 })}
              />
            }
          />
          <SettingsItem
            tone="two"
            title={t("settings.discards.maxRows.title")}
            description={t("settings.discards.maxRows.description")}
            disabled={locked}
            control={
              current && (
                <ChoiceSelect
                  label={t("settings.discards.maxRows.title")}
                  value={current.maxRows}
                  choices={withCurrent(MAX_ROWS, current.maxRows).map((o) => ({ value: o.value, label: maxRowsLabel(t, o.value, o.custom, language) }))}
                  disabled={locked}
                  onChange={(rows) => save({ ...current, maxRows: rows })}
                />
              )
            }
          />
        </Disclosure>
      </SettingsSection>
    </SettingsPage>
  );
}
