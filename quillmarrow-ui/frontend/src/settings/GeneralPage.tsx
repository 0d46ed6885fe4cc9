import { ArrowDown, ArrowUp, Monitor, Moon, Palette, Sun, type LucideIcon } from "lucide-react";
import { defaultColorChoice, resetColors, useColorChoice, type ColorRole } from "../colors";
import { useT } from "../i18n";
import { supportedLanguages } from "../languages";
import type { UnitsSystem } from "../lib/traffic-formatters";
import type { Theme } from "../shell/shell-context";
import { ChoiceSelect } from "../ui/ChoiceSelect";
import { Button, cx } from "../ui/primitives";
import { SettingsItem, SettingsPage, SettingsSection } from "../ui/SettingsLayout";
import { ColorRolePicker } from "./ColorRolePicker";
import { VersionCheckerSection } from "./VersionCheckerSection";
import { WindowSettingsSection } from "./WindowSettingsSection";

const THEMES: { value: Theme; icon: LucideIcon }[] = [
  { value: "system", icon: Monitor },
  { value: "light", icon: Sun },
  { value: "dark", icon: Moon },
];
const COLOR_ROLES: { role: ColorRole; icon: LucideIcon }[] = [
  { role: "accent", icon: Palette },
  { role: "inbound", icon: ArrowDown },
  { role: "outbound", icon: ArrowUp },
];
const UNITS: { value: UnitsSystem; key: string }[] = [
  { value: "windowsBytes", key: "settings.trafficUnits.windows" },
  { value: "decimalBits", key: "settings.trafficUnits.bits" },
  { value: "iecBytes", key: "settings.trafficUnits.iec" },
];

export interface GeneralPageProps {
  theme: Theme;
  languagePreference: string;
  unitsSystem: UnitsSystem;
  onThemeChange: (theme: Theme) => void;
  onUnitsSystemChange: (units: UnitsSystem) => void;
}

export function GeneralPage({ theme, languagePreference, unitsSystem, onThemeChange, onUnitsSystemChange }: GeneralPageProps) {
  const t = useT();
  const colors = useColorChoice();
  const colorsAreDefault = (Object.keys(defaultColorChoice) as ColorRole[]).every((role) => colors[role] === defaultColorChoice[role]);
  const languages = [
    { value: "system", label: t("settings.language.systemDefault") },
    ...supportedLanguages.map((language) => ({ value: language.code, label: language.nativeName })),
  ];
  return (
    <SettingsPage title={t("settings.general.title")} description={t("settings.general.description")}>
      <SettingsSection title={t("settings.appearance")}>
        <SettingsItem
          title={t("settings.theme.title")}
          description={t("settings.appearanceDescription")}
          control={
            <div role="group" aria-label={t("settings.theme.title")} className="inline-flex rounded-md border border-border p-0.5">
              {THEMES.map(({ value, icon: Icon }) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={theme === value}
                  onClick={() => theme !== value && onThemeChange(value)}
                  className={cx("inline-flex h-7 items-center gap-1.5 rounded px-3 text-sm", theme === value && "bg-primary-solid text-primary-solid-foreground")}
                >
                  <Icon className="h-3.5 w-3.5" aria-hidden />
                  {t(`settings.theme.${value}`)}
                </button>
              ))}
            </div>
          }
        />
      </SettingsSection>
      <SettingsSection
        title={t("settings.colors.group")}
        action={
          <Button variant="outline" size="sm" disabled={colorsAreDefault} onClick={resetColors}>
            {t("settings.colors.reset")}
          </Button>
        }
      >
        {COLOR_ROLES.map(({ role, icon }) => (
          <SettingsItem
            key={role}
            title={t(`settings.colors.${role}.title`)}
            description={t(`settings.colors.${role}.description`)}
            control={<ColorRolePicker role={role} title={t(`settings.colors.${role}.title`)} icon={icon} current={colors[role]} />}
          />
        ))}
      </SettingsSection>
      <SettingsSection title={t("settings.language.title")}>
        <SettingsItem
          title={t("settings.language.title")}
          description={t("settings.language.description")}
          disabled
          control={<ChoiceSelect label={t("settings.language.title")} value={languagePreference} choices={languages} disabled onChange={() => undefined} />}
        />
      </SettingsSection>
      <SettingsSection title={t("settings.trafficUnits.group")}>
        <SettingsItem
          title={t("settings.trafficUnits.title")}
          description={t("settings.trafficUnits.description")}
          control={
            <ChoiceSelect
              label={t("settings.trafficUnits.title")}
              value={unitsSystem}
              choices={UNITS.map((u) => ({ value: u.value, label: t(u.key) }))}
              onChange={onUnitsSystemChange}
            />
          }
        />
      </SettingsSection>
      <WindowSettingsSection />
      <VersionCheckerSection />
    </SettingsPage>
  );
}
