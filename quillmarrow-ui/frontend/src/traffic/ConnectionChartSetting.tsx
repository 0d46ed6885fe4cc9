import { useEffect, useRef, useState } from "react";
import { onStateChanged } from "../bridge/service-events";
import { useT } from "../i18n";
import { Switch } from "../ui/overlays";
import { SettingsItem, SettingsSection } from "../ui/SettingsLayout";

// The settings pages are built from the same pieces as this control.
export { SettingsItem, SettingsPage, SettingsSection, alternateTone, toneBackground } from "../ui/SettingsLayout";
import { requestConnectionChartSetting } from "./requests";

const errorShown = (failure: unknown) => (failure instanceof Error ? `Error: ${failure.message}` : String(failure));

export function useConnectionChartSetting(connected: boolean) {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [error, setError] = useState("");
  const [pending, setPending] = useState(false);
  const requestNumber = useRef(0);
  const updating = useRef(false);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  useEffect(() => {
    if (!connected) {
      requestNumber.current++;
      return;
    }
    const load = () => {
      if (updating.current) return;
      const mine = ++requestNumber.current;
      requestConnectionChartSetting().then(
        (value) => live.current && mine === requestNumber.current && setEnabled(value),
        (failure) => live.current && mine === requestNumber.current && setError(errorShown(failure)),
      );
    };
    load();
    const off = onStateChanged((change) => {
      if (change.domain === "settings" && change.keys.includes("connectionChartsEnabled")) load();
    });
    return () => {
      off();
      requestNumber.current++;
    };
  }, [connected]);
  const update = async (value: boolean) => {
    if (!connected || updating.current) return;
    updating.current = true;
    const mine = ++requestNumber.current;
    setPending(true);
    try {
      const saved = await requestConnectionChartSetting(value);
      if (live.current && mine === requestNumber.current) {
        setEnabled(saved);
        setError("");
      }
    } catch (failure) {
      if (live.current && mine === requestNumber.current) setError(errorShown(failure));
    } finally {
      updating.current = false;
      if (live.current) setPending(false);
    }
  };
  return { enabled, error, pending, update };
}

export function ConnectionChartSetting({ connected }: { connected: boolean }) {
  const t = useT();
  const { enabled, error, pending, update } = useConnectionChartSetting(connected);
  const disabled = !connected || enabled === null || pending;
  return (
    <SettingsSection title={t("realtime.settings.title")}>
      <SettingsItem
        title={t("realtime.settings.connections")}
        description={t("realtime.settings.description")}
        htmlFor="connection-charts"
        error={error || undefined}
        disabled={disabled}
        control={<Switch id="connection-charts" checked={enabled === true} disabled={disabled} onCheckedChange={(value) => void update(value)} />}
      />
    </SettingsSection>
  );
}
