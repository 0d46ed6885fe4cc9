import { useEffect, useState } from "react";
import { getUiSettings, setCloseToTray, setMinimizeToTray, setRunOnStartup } from "../bridge/shell-commands";
import { useT } from "../i18n";
import { Switch } from "../ui/overlays";
import { SettingsItem, SettingsSection } from "../ui/SettingsLayout";

type WindowKey = "closeToTray" | "minimizeToTray" | "runOnStartup";
const COMMANDS: Record<WindowKey, (enabled: boolean) => Promise<unknown>> = {
  closeToTray: setCloseToTray,
  minimizeToTray: setMinimizeToTray,
  runOnStartup: setRunOnStartup,
};
const KEYS: readonly WindowKey[] = ["closeToTray", "minimizeToTray", "runOnStartup"];

/** The desktop program's own window switches, read once each time the section appears. */
export function WindowSettingsSection() {
  const t = useT();
  const [values, setValues] = useState<Record<WindowKey, boolean>>({ closeToTray: true, minimizeToTray: false, runOnStartup: true });
  const [settled, setSettled] = useState(false);
  useEffect(() => {
    let live = true;
    getUiSettings().then(
      (settings) => {
        if (!live) return;
        setValues({ closeToTray: settings.closeToTray, minimizeToTray: settings.minimizeToTray, runOnStartup: settings.runOnStartup });
        setSettled(true);
      },
      () => live && setSettled(true),
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (key: WindowKey, enabled: boolean) => {
    setValues((current) => ({ ...current, [key]: enabled }));
    COMMANDS[key](enabled).catch(() => setValues((current) => ({ ...current, [key]: !enabled })));
  };
  return (
    <SettingsSection title={t("settings.window.title")}>
      {KEYS.map((key) => (
        <SettingsItem
          key={key}
          title={t(`settings.window.${key}.title`)}
          description={t(`settings.window.${key}.description`)}
          htmlFor={`window-${key}`}
          disabled={!settled}
          control={<Switch id={`window-${key}`} checked={values[key]} disabled={!settled} onCheckedChange={(enabled) => change(key, enabled)} />}
        />
      ))}
    </SettingsSection>
  );
}
