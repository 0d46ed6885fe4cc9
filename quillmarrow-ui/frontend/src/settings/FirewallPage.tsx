import type { FirewallApprovalsSettings } from "../firewall/firewall-commands";
import { useT } from "../i18n";
import { ChoiceSelect } from "../ui/ChoiceSelect";
import { Switch } from "../ui/overlays";
import { SettingsItem, SettingsPage, SettingsSection } from "../ui/SettingsLayout";

type SignedPolicy = FirewallApprovalsSettings["signedPolicy"];
const SIGNED_POLICIES: readonly SignedPolicy[] = ["none", "microsoft", "allSigned"];

export interface FirewallPageProps {
  disabled: boolean;
  error: string;
  enabled: boolean;
  signedPolicy: SignedPolicy;
  autoAllowWhenClientClosed: boolean;
  onEnabledChange: (enabled: boolean) => void;
  onSignedPolicyChange: (policy: SignedPolicy) => void;
  onAutoAllowWhenClientClosedChange: (enabled: boolean) => void;
}

export function FirewallPage(props: FirewallPageProps) {
  const t = useT();
  const approvalsDisabled = props.disabled || !props.enabled;
  return (
    <SettingsPage title={t("settings.firewall.title")} description={t("settings.firewall.description")}>
      <SettingsSection title={t("settings.firewall.statusGroup")}>
        <SettingsItem
          title={t("settings.firewall.enabled.title")}
          description={t("settings.firewall.enabled.description")}
          htmlFor="settings-firewall-enabled"
          status={props.enabled ? "enabled" : "disabled"}
          disabled={props.disabled}
          error={props.error || undefined}
          control={<Switch id="settings-firewall-enabled" checked={props.enabled} disabled={props.disabled} onCheckedChange={props.onEnabledChange} />}
        />
      </SettingsSection>
      <SettingsSection title={t("settings.firewall.approvalsGroup")} description={t("settings.firewall.approvalsGroupDescription")}>
        <SettingsItem
          title={t("settings.firewall.signed.title")}
          description={t("settings.firewall.signed.description")}
          disabled={approvalsDisabled}
          control={
            <ChoiceSelect
              label={t("settings.firewall.signed.title")}
              value={props.signedPolicy}
              choices={SIGNED_POLICIES.map((value) => ({ value, label: t(`settings.firewall.signed.${value}`) }))}
              disabled={approvalsDisabled}
              onChange={props.onSignedPolicyChange}
            />
          }
        />
        <SettingsItem
          title={t("settings.firewall.whenClientClosed.title")}
          description={t("settings.firewall.whenClientClosed.description")}
          htmlFor="settings-firewall-client-closed"
          disabled={approvalsDisabled}
          control={
            <Switch
              id="settings-firewall-client-closed"
              checked={props.autoAllowWhenClientClosed}
              disabled={approvalsDisabled}
              onCheckedChange={props.onAutoAllowWhenClientClosedChange}
            />
          }
        />
      </SettingsSection>
    </SettingsPage>
  );
}
