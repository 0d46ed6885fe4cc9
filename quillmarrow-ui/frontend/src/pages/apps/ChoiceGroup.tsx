import { cx } from "../../ui/primitives";

export type ChoiceTone = "success" | "warning" | "failed";

export interface GroupChoice<T extends string> {
  value: T;
  label: string;
  count?: string;
  tone?: ChoiceTone;
}

const PRESSED: Record<ChoiceTone | "plain", string> = {
  plain: "bg-primary-solid text-primary-solid-foreground",
  success: "bg-success text-white",
  warning: "bg-warning text-white",
  failed: "bg-destructive text-white",
};

/** A single-choice button group that never becomes empty: pressing the pressed choice changes nothing. */
export function ChoiceGroup<T extends string>({ label, value, choices, onChange }: { label: string; value: T; choices: GroupChoice<T>[]; onChange: (value: T) => void }) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-md border border-border p-0.5">
      {choices.map((choice) => {
        const pressed = choice.value === value;
        return (
          <button
            key={choice.value}
            type="button"
            role="radio"
            aria-checked={pressed}
            onClick={() => !pressed && onChange(choice.value)}
            className={cx("inline-flex h-7 items-center gap-1 rounded px-2.5 text-sm", pressed && PRESSED[choice.tone ?? "plain"])}
          >
            {choice.label}
            {choice.count !== undefined && <span className="tabular-nums" style={{ opacity: 0.7 }}>{choice.count}</span>}
          </button>
        );
      })}
    </div>
  );
}
