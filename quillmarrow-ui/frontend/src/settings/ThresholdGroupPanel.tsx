import { useEffect, useState } from "react";
import { useT } from "../i18n";
import type { DetectionLimits, ThresholdField } from "../security/security-detection";
import { Disclosure } from "../ui/Disclosure";
import { Button } from "../ui/primitives";
import { SettingsItem, alternateTone, type SettingsTone } from "../ui/SettingsLayout";
import { FIELD_RANGE, FIELD_UNIT, type ThresholdDraft, type ThresholdErrors } from "./detection-drafts";

export interface ThresholdGroupPanelProps {
  id: string;
  title: string;
  description: string;
  fields: readonly ThresholdField[];
  draft: ThresholdDraft | null;
  errors: ThresholdErrors;
  limits: DetectionLimits | null;
  locked: boolean;
  dirty: boolean;
  applicable: boolean;
  resetCounter?: number;
  tone?: SettingsTone;
  onChange: (field: ThresholdField, text: string) => void;
  onApply: () => void;
  onReset: () => void;
}

/** A disclosure of threshold fields that opens by itself while one of them is invalid. */
export function ThresholdGroupPanel(props: ThresholdGroupPanelProps) {
  const t = useT();
  const hasError = props.fields.some((field) => props.errors[field]);
  const [open, setOpen] = useState(hasError);
  useEffect(() => setOpen(hasError), [hasError, props.resetCounter]);
  const inner = alternateTone(props.tone);
  return (
    <Disclosure title={props.title} description={props.description} open={open} onOpenChange={setOpen} tone={props.tone} testId={`threshold-group-${props.id}`}>
      {props.fields.map((field) => {
        const range = props.limits?.[FIELD_RANGE[field]];
        const inputId = `threshold-${field}`;
        const label = t(`settings.security.fields.${field}`);
        return (
          <SettingsItem
            key={field}
            tone={inner}
            title={label}
            htmlFor={inputId}
            description={range ? t("settings.security.range", { min: range.min, max: range.max, unit: t(`settings.security.units.${FIELD_UNIT[field]}`) }) : undefined}
            error={props.errors[field]}
            disabled={props.locked}
            control={
              <input
                id={inputId}
                type="number"
                inputMode="numeric"
                step={1}
                min={range?.min}
                max={range?.max}
                value={props.draft?.[field] ?? ""}
                disabled={props.locked}
                aria-invalid={props.errors[field] ? true : undefined}
                onChange={(event) => props.onChange(field, event.target.value)}
                className="h-8 w-28 rounded-md border border-border bg-background px-2 text-sm disabled:opacity-50"
              />
            }
          />
        );
      })}
      <div className="flex justify-end gap-2">
        <Button variant="outline" size="sm" disabled={!props.dirty || props.locked} onClick={props.onReset}>
          {t("settings.security.reset")}
        </Button>
        <Button size="sm" disabled={!props.dirty || !props.applicable || props.locked} onClick={props.onApply}>
          {t("settings.security.apply")}
        </Button>
      </div>
    </Disclosure>
  );
}
