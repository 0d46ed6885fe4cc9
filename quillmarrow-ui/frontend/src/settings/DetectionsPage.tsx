import { useEffect, useMemo, useRef, useState } from "react";
import { useT } from "../i18n";
import type { DetectionPreset, DetectionValues, ServicePolicy, ThresholdField, Thresholds } from "../security/security-detection";
import { securityDetectionStore, useSecurityDetection } from "../stores/security-detection-store";
import { ChoiceSelect } from "../ui/ChoiceSelect";
import { Disclosure } from "../ui/Disclosure";
import { Switch } from "../ui/overlays";
import { Button } from "../ui/primitives";
import { SettingsItem, SettingsPage, SettingsSection } from "../ui/SettingsLayout";
import {
  THRESHOLD_GROUPS,
  appliedGroup,
  draftFromThresholds,
  draftWithPreset,
  groupDirty,
  matchingPreset,
  newServiceDraft,
  serviceDrafts,
  validateServices,
  validateThresholds,
  type ServiceDraft,
  type ThresholdDraft,
  type ThresholdGroup,
} from "./detection-drafts";
import { ServiceRow } from "./ServiceRow";
import { ThresholdGroupPanel } from "./ThresholdGroupPanel";

const FIXED = ["low", "medium", "high"] as const;
type FixedPreset = (typeof FIXED)[number];
const capitalised = (name: string) => name.charAt(0).toUpperCase() + name.slice(1);

export function DetectionsPage({ connected }: { connected: boolean }) {
  const t = useT();
  const store = useSecurityDetection();
  const settings = store.settings;
  const [draft, setDraft] = useState<ThresholdDraft | null>(null);
  const [services, setServices] = useState<ServiceDraft[] | null>(null);
  const [newService, setNewService] = useState<ServiceDraft | null>(null);
  const [portScanEnabled, setPortScanEnabled] = useState(true);
  const [serviceDetectionEnabled, setServiceDetectionEnabled] = useState(true);
  const [sensitivityOpen, setSensitivityOpen] = useState(false);
  const [servicesOpen, setServicesOpen] = useState(false);
  const [customSelected, setCustomSelected] = useState(false);
  const [resetCounter, setResetCounter] = useState(0);
  const firstLoad = useRef(true);

  useEffect(() => {
    if (connected) void securityDetectionStore.refresh();
  }, [connected]);

  useEffect(() => {
    if (!settings) return;
    setDraft((current) => current ?? draftFromThresholds(settings.values));
    setServices((current) => current ?? serviceDrafts(settings.servicePolicies));
    setPortScanEnabled(settings.values.portScanDetectionEnabled);
    setServiceDetectionEnabled(settings.values.sensitiveServiceDetectionEnabled);
    if (firstLoad.current) {
      firstLoad.current = false;
      if (settings.preset === "custom") {
        setCustomSelected(true);
        setSensitivityOpen(true);
      }
    }
  }, [store.revision, settings]);

  const limits = settings?.limits ?? null;
  const thresholdCheck = useMemo(() => (draft && limits ? validateThresholds(t, draft, limits) : { errors: {}, numbers: null }), [draft, limits, t]);
  const matching: DetectionPreset = settings ? matchingPreset(thresholdCheck.numbers, settings.presets) : "custom";
  const shownPreset: DetectionPreset = customSelected ? "custom" : matching;
  const serviceCheck = useMemo(() => validateServices(t, services ?? [], limits), [services, limits, t]);
  const withNew = useMemo(() => (newService ? validateServices(t, [newService, ...(services ?? [])], limits) : null), [newService, services, limits, t]);

  const saving = store.status === "saving";
  const softLocked = !connected || store.status === "loading" || !settings || !draft || !services;
  const locked = softLocked || saving;
  const scanLocked = locked || !portScanEnabled;
  const serviceLocked = locked || !serviceDetectionEnabled;

  const storedValues = (): DetectionValues => settings!.values;
  const storedPolicies = (): ServicePolicy[] => settings!.servicePolicies;
  const save = async (values: DetectionValues, policies?: readonly ServicePolicy[]) => {
    try {
      await securityDetectionStore.save({ values, servicePolicies: policies ?? storedPolicies() });
      return true;
    } catch {
      return false;
    }
  };

  const changeSwitch = (key: "portScanDetectionEnabled" | "sensitiveServiceDetectionEnabled", enabled: boolean) => {
    if (locked) return;
    (key === "portScanDetectionEnabled" ? setPortScanEnabled : setServiceDetectionEnabled)(enabled);
    void save({ ...storedValues(), [key]: enabled });
  };

  const choosePreset = (preset: DetectionPreset) => {
    if (preset === "custom") {
      setCustomSelected(true);
      if (!sensitivityOpen) {
        setSensitivityOpen(true);
        setResetCounter((n) => n + 1);
      }
      return;
    }
    if (locked || !settings) return;
    const values: Thresholds = settings.presets[preset];
    setDraft((current) => draftWithPreset(current, values));
    setCustomSelected(false);
    void save({ ...storedValues(), ...values });
  };

  const baseOn = (preset: FixedPreset) => {
    if (!settings) return;
    setDraft((current) => draftWithPreset(current, settings.presets[preset]));
    setCustomSelected(true);
  };

  const editThreshold = (group: ThresholdGroup) => (field: ThresholdField, text: string) => {
    setDraft((current) => (current ? { ...current, [field]: text } : current));
    if (group !== "services") setCustomSelected(true);
  };

  const groupProps = (group: ThresholdGroup) => {
    const dirty = !!draft && !!settings && groupDirty(group, draft, settings.values);
    const applied = draft && settings && limits ? appliedGroup(group, draft, settings.values, limits) : null;
    const groupLocked = group === "services" ? serviceLocked : scanLocked;
    return {
      id: group,
      fields: THRESHOLD_GROUPS[group],
      draft,
      errors: thresholdCheck.errors,
      limits,
      locked: groupLocked,
      dirty,
      applicable: applied !== null,
      onChange: editThreshold(group),
      onApply: () => applied && !groupLocked && void save({ ...storedValues(), ...applied }),
      onReset: () => {
        if (!draft || !settings || !limits) return;
        const next = { ...draft };
        for (const field of THRESHOLD_GROUPS[group]) next[field] = String(settings.values[field]);
        setDraft(next);
        if (matchingPreset(validateThresholds(t, next, limits).numbers, settings.presets) === "custom") setCustomSelected(true);
      },
    };
  };

  const saveServices = (list: ServiceDraft[]) => {
    const check = validateServices(t, list, limits);
    if (check.values && !locked) void save(storedValues(), check.values);
  };
  const editService = (clientId: string) => (change: Partial<ServiceDraft>, commit: boolean) => {
    if (!services) return;
    if (commit && serviceLocked) return;
    const next = services.map((entry) => (entry.clientId === clientId ? { ...entry, ...change } : entry));
    setServices(next);
    if (commit) saveServices(next);
  };
  const deleteService = (clientId: string) => {
    if (!services || serviceLocked) return;
    const next = services.filter((entry) => entry.clientId !== clientId);
    setServices(next);
    saveServices(next);
  };
  const saveNewService = async () => {
    if (!newService || !services || !withNew?.values || serviceLocked) return;
    const list = [newService, ...services];
    if (await save(storedValues(), withNew.values)) {
      setServices(list);
      setNewService(null);
    }
  };

  const customCount = (services ?? []).filter((entry) => !entry.predefined).length;
  const canAdd = !!limits && customCount < limits.customServiceMaxCount;
  const multiplier = settings?.serviceThresholds.sensitiveWarningMultiplier ?? 0;
  const scanError = store.error || (!connected ? t("settings.security.disconnected") : "");
  const presetChoices = [...FIXED, "custom" as const].map((value) => ({ value, label: t(`settings.security.presets.${value}`) }));
  const shownServices = services ?? [];

  return (
    <SettingsPage title={t("settings.security.pageTitle")} description={t("settings.security.description")}>
      <SettingsSection title={t("settings.security.sensitivityGroup")} description={t("settings.security.portScanGroupDescription")}>
        <SettingsItem
          title={t("settings.security.portScanEnabled")}
          description={t("settings.security.portScanEnabledDescription")}
          htmlFor="detections-port-scan"
          status={portScanEnabled ? "enabled" : "disabled"}
          disabled={locked}
          control={<Switch id="detections-port-scan" checked={portScanEnabled} disabled={locked} onCheckedChange={(on) => changeSwitch("portScanDetectionEnabled", on)} />}
        />
        <Disclosure
          testId="sensitivity"
          title={t("settings.security.presets.sensitivity")}
          description={t("settings.security.presets.description")}
          open={sensitivityOpen}
          onOpenChange={setSensitivityOpen}
          headerExtra={
            <ChoiceSelect
              label={t("settings.security.presets.sensitivity")}
              className="min-w-[8rem]"
              value={shownPreset}
              choices={presetChoices}
              disabled={scanLocked}
              onChange={choosePreset}
            />
          }
        >
          <SettingsItem
            tone="two"
            title={t("settings.security.restoreMedium")}
            description={t("settings.security.restoreMediumDescription")}
            control={
              <Button variant="outline" size="sm" disabled={scanLocked} onClick={() => choosePreset("medium")}>
                {t("settings.security.restoreMedium")}
              </Button>
            }
          />
          {shownPreset === "custom" && (
            <SettingsItem
              tone="two"
              title={t("settings.security.customBase.title")}
              description={t("settings.security.customBase.description")}
              control={
                <div className="flex flex-wrap gap-2">
                  {FIXED.map((preset) => (
                    <Button key={preset} variant="outline" size="sm" disabled={scanLocked} onClick={() => baseOn(preset)}>
                      {t(`settings.security.customBase.${preset}`, { defaultValue: `Use ${capitalised(preset)}` })}
                    </Button>
                  ))}
                </div>
              }
            />
          )}
          <ThresholdGroupPanel {...groupProps("tcp")} tone="two" resetCounter={resetCounter} title={t("settings.security.tcp.title")} description={t("settings.security.tcp.description")} />
          <ThresholdGroupPanel {...groupProps("udp")} tone="two" resetCounter={resetCounter} title={t("settings.security.udp.title")} description={t("settings.security.udp.description")} />
        </Disclosure>
        {scanError && (
          <p role="alert" className="text-sm text-destructive" data-testid="detections-error">
            {scanError}
          </p>
        )}
      </SettingsSection>

      <SettingsSection title={t("settings.security.services.groupTitle")} description={t("settings.security.services.groupDescription")}>
        <SettingsItem
          title={t("settings.security.sensitiveServiceEnabled")}
          description={t("settings.security.sensitiveServiceEnabledDescription")}
          htmlFor="detections-services"
          status={serviceDetectionEnabled ? "enabled" : "disabled"}
          disabled={locked}
          control={
            <Switch
              id="detections-services"
              checked={serviceDetectionEnabled}
              disabled={locked}
              onCheckedChange={(on) => changeSwitch("sensitiveServiceDetectionEnabled", on)}
            />
          }
        />
        <ThresholdGroupPanel
          {...groupProps("services")}
          title={t("settings.security.services.normalThresholds")}
          description={t("settings.security.services.normalThresholdsDescription", { multiplier })}
        />
        <SettingsItem title={t("settings.security.services.highTitle")} description={t("settings.security.services.highDescription")} />
        <Disclosure
          testId="services"
          title={t("settings.security.services.parent.title")}
          description={t("settings.security.services.parent.description")}
          open={servicesOpen}
          onOpenChange={setServicesOpen}
        >
          {newService ? (
            <ServiceRow
              isNew
              tone="two"
              draft={newService}
              errors={withNew?.entries.get(newService.clientId)}
              limits={limits}
              multiplier={multiplier}
              hardLocked={softLocked || !serviceDetectionEnabled}
              locked={serviceLocked}
              canSave={!!withNew?.values}
              onChange={(change) => setNewService((current) => (current ? { ...current, ...change } : current))}
              onCommit={() => undefined}
              onSave={() => void saveNewService()}
              onCancel={() => setNewService(null)}
            />
          ) : (
            <SettingsItem
              tone="two"
              title={t("settings.security.services.add.title")}
              description={t("settings.security.services.add.description")}
              control={
                <Button size="sm" disabled={serviceLocked || !canAdd} onClick={() => setNewService(newServiceDraft())}>
                  {t("settings.security.services.add.button")}
                </Button>
              }
            />
          )}
          {shownServices.map((entry) => (
            <ServiceRow
              key={entry.clientId}
              tone="two"
              draft={entry}
              errors={(withNew ?? serviceCheck).entries.get(entry.clientId)}
              limits={limits}
              multiplier={multiplier}
              hardLocked={softLocked || !serviceDetectionEnabled}
              locked={serviceLocked}
              onChange={editService(entry.clientId)}
              onCommit={() => saveServices(shownServices)}
              onDelete={() => deleteService(entry.clientId)}
            />
          ))}
        </Disclosure>
        {(withNew ?? serviceCheck).listError && (
          <p role="alert" className="text-sm text-destructive">
            {(withNew ?? serviceCheck).listError}
          </p>
        )}
      </SettingsSection>
    </SettingsPage>
  );
}
