import { useRef, useState, type KeyboardEvent } from "react";
import { useT } from "../i18n";
import type { DetectionLimits } from "../security/security-detection";
import { watchedServiceDescription, watchedServiceName } from "../security/watched-services";
import { ChoiceSelect } from "../ui/ChoiceSelect";
import { Disclosure } from "../ui/Disclosure";
import { Switch } from "../ui/overlays";
import { Button } from "../ui/primitives";
import { SettingsItem, type SettingsTone } from "../ui/SettingsLayout";
import type { ServiceDraft, ServiceErrors } from "./detection-drafts";

export interface ServiceRowProps {
  draft: ServiceDraft;
  errors: ServiceErrors | undefined;
  limits: DetectionLimits | null;
  multiplier: number;
  /** Locked for a reason other than a save in flight: the text fields are disabled too. */
  hardLocked: boolean;
  /** Locked while anything saves: the controls that save at once wait. */
  locked: boolean;
  isNew?: boolean;
  canSave?: boolean;
  tone?: SettingsTone;
  /** Changes the draft; `commit` also saves the list (when it is valid). */
  onChange: (change: Partial<ServiceDraft>, commit: boolean) => void;
  onCommit: () => void;
  onDelete?: () => void;
  onSave?: () => void;
  onCancel?: () => void;
}

const portText = (port: number | "") => (port === "" ? "" : String(port));

export function ServiceRow(props: ServiceRowProps) {
  const t = useT();
  const { draft, errors, limits } = props;
  const [open, setOpen] = useState(props.isNew || (!draft.predefined && (draft.name.trim() === "" || draft.port === "")));
  const subject = draft.port === "" ? null : { protocol: draft.protocol, port: draft.port };
  const name =
    draft.predefined && subject
      ? watchedServiceName(t, subject, [])
      : draft.name.trim() || t("settings.security.services.custom.unnamed");
  const description = draft.predefined && subject ? watchedServiceDescription(t, subject) : t("settings.security.services.custom.description");
  const identity = `${draft.protocol.toUpperCase()} ${draft.port === "" ? "—" : draft.port}`;
  const portRange = limits?.servicePort ?? { min: 1, max: 65535 };
  // Name and port save when the user leaves the field or presses Enter, not on every key.
  // A field left unchanged saves nothing.
  const committed = useRef({ name: draft.name, port: draft.port });
  const commit = () => {
    if (props.isNew || (committed.current.name === draft.name && committed.current.port === draft.port)) return;
    committed.current = { name: draft.name, port: draft.port };
    props.onCommit();
  };
  const commitOnEnter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") commit();
  };
  const commitOnBlur = commit;
  const key = draft.clientId;
  return (
    <Disclosure
      open={open}
      onOpenChange={setOpen}
      tone={props.tone}
      testId={`service-row-${draft.predefined ? "predefined" : "custom"}-${draft.protocol}-${draft.port === "" ? "new" : draft.port}`}
      title={
        <span className="flex flex-wrap items-baseline gap-x-2">
          <span>{name}</span>
          <span className="font-mono text-xs text-muted-foreground">{identity}</span>
        </span>
      }
      description={
        <>
          {description}
          {errors?.duplicate && (
            <span role="alert" className="block text-destructive">
              {errors.duplicate}
            </span>
          )}
        </>
      }
      headerExtra={
        <div className="flex items-center gap-2">
          <ChoiceSelect
            label={t("settings.security.services.level.ariaLabel", { defaultValue: "Detection level" })}
            className="min-w-[6rem]"
            value={draft.level}
            choices={[
              { value: "normal", label: t("settings.security.services.level.normal") },
              { value: "high", label: t("settings.security.services.level.high") },
            ]}
            disabled={props.locked}
            onChange={(level) => props.onChange({ level }, true)}
          />
          <Switch
            aria-label={t("settings.security.services.enabledAriaLabel", { defaultValue: "Enable service detection" })}
            checked={draft.enabled}
            disabled={props.locked}
            onCheckedChange={(enabled) => props.onChange({ enabled }, true)}
          />
        </div>
      }
    >
      {draft.predefined ? (
        <SettingsItem
          tone="two"
          title={t("settings.security.services.effective.title")}
          description={
            draft.level === "high"
              ? t("settings.security.services.effective.high")
              : t("settings.security.services.effective.normal", { multiplier: props.multiplier })
          }
        />
      ) : (
        <>
          <SettingsItem
            tone="two"
            title={t("settings.security.services.custom.name")}
            description={t("settings.security.services.custom.nameDescription")}
            htmlFor={`service-name-${key}`}
            error={errors?.name}
            control={
              <input
                id={`service-name-${key}`}
                type="text"
                value={draft.name}
                maxLength={limits?.serviceNameMaxLength}
                disabled={props.hardLocked}
                onChange={(event) => props.onChange({ name: event.target.value }, false)}
                onBlur={commitOnBlur}
                onKeyDown={commitOnEnter}
                className="h-8 w-56 rounded-md border border-border bg-background px-2 text-sm disabled:opacity-50"
              />
            }
          />
          <SettingsItem
            tone="two"
            title={t("settings.security.services.custom.protocol")}
            description={t("settings.security.services.custom.protocolDescription")}
            control={
              <ChoiceSelect
                label={t("settings.security.services.custom.protocol")}
                className="min-w-[6rem]"
                value={draft.protocol}
                choices={[
                  { value: "tcp", label: "TCP" },
                  { value: "udp", label: "UDP" },
                ]}
                disabled={props.locked}
                onChange={(protocol) => props.onChange({ protocol }, !props.isNew)}
              />
            }
          />
          <SettingsItem
            tone="two"
            title={t("settings.security.services.custom.port")}
            description={t("settings.security.services.custom.portDescription")}
            htmlFor={`service-port-${key}`}
            error={errors?.port}
            control={
              <input
                id={`service-port-${key}`}
                type="number"
                inputMode="numeric"
                step={1}
                min={portRange.min}
                max={portRange.max}
                value={portText(draft.port)}
                disabled={props.hardLocked}
                onChange={(event) => {
                  const text = event.target.value.trim();
                  props.onChange({ port: text === "" ? "" : Number(text) }, false);
                }}
                onBlur={commitOnBlur}
                onKeyDown={commitOnEnter}
                className="h-8 w-28 rounded-md border border-border bg-background px-2 text-sm disabled:opacity-50"
              />
            }
          />
          <div className="flex justify-end gap-2">
            {props.isNew ? (
              <>
                <Button variant="outline" size="sm" onClick={props.onCancel}>
                  {t("common.cancel")}
                </Button>
                <Button size="sm" disabled={!props.canSave || props.locked} onClick={props.onSave}>
                  {t("common.save")}
                </Button>
              </>
            ) : (
              <Button variant="destructive" size="sm" disabled={props.locked} onClick={props.onDelete}>
                {t("settings.security.services.custom.deleteButton")}
              </Button>
            )}
          </div>
        </>
      )}
    </Disclosure>
  );
}
